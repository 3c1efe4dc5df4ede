#include "manual_entry_page.h"

#include "core/errors.h"
#include "core/manual_entry.h"
#include "storage/vault_store.h"

#include <QLoggingCategory>

namespace quillkey {

namespace {
const QString kStoreMissing = QStringLiteral("本地数据不可用。");
}

ManualEntryPage::ManualEntryPage(VaultStore* store, QObject* parent)
    : PageController(parent)
    , m_store(store)
{ }

void ManualEntryPage::setIssuer(const QString& issuer)
{
    if (issuer != m_issuer) {
        m_issuer = issuer;
        Q_EMIT issuerChanged();
    }
}

void ManualEntryPage::setName(const QString& name)
{
    if (name != m_name) {
        m_name = name;
        Q_EMIT nameChanged();
    }
}

void ManualEntryPage::setSecret(const QString& secret)
{
    if (secret != m_secret) {
        m_secret = secret;
        Q_EMIT secretChanged();
    }
}

void ManualEntryPage::setSaving(bool saving)
{
    if (saving != m_saving) {
        m_saving = saving;
        Q_EMIT savingChanged();
    }
}

void ManualEntryPage::setError(const QString& error)
{
    if (error != m_error || error.isNull() != m_error.isNull()) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}

void ManualEntryPage::save()
{
    if (m_saving) {
        return;
    }
    [](QPointer<ManualEntryPage> self) -> QCoro::Task<> {
        try {
            co_await self->saveFlow();
        } catch (const std::exception& error) {
            // The page shows nothing for a failing store; the failure goes to the log.
            qWarning().noquote() << "Saving the account failed:" << errorText(error);
        }
    }(this);
}

QCoro::Task<> ManualEntryPage::saveFlow()
{
    Account account;
    try {
        account = manualEntryAccount(m_issuer, m_name, m_secret);
    } catch (const FormatError& error) {
        setError(error.message());
        co_return;
    }

    setSaving(true);
    setError({});
    QPointer<ManualEntryPage> self(this);
    std::exception_ptr failure;
    try {
        if (!m_store) {
            throw StateError(kStoreMissing);
        }
        co_await m_store->saveAccount(account);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    setSaving(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
    Q_EMIT closeRequested(true);
}

} // namespace quillkey
