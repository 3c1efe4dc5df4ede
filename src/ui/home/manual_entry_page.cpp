/*
 * Turns a hand-typed issuer, name and secret into a stored account, with problems shown in the
 * page's error banner. save() starts saveFlow() unless a save is already running. saveFlow() runs
 * saveSteps() through ScreenFlow::run and gives it a failure view that writes the banner only
 * while the page still exists. saveSteps() parses the input, marks the page as saving, awaits the
 * store and then asks to close the page as completed.
 */
#include "manual_entry_page.h"

#include "core/errors.h"
#include "core/manual_entry.h"
#include "storage/vault_store.h"
#include "ui/flows/screen_flow.h"

#include <QPointer>

namespace quillkey {

ManualEntryPage::ManualEntryPage(VaultStore& store, QObject* parent)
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
    // QString's == treats a null and an empty string as equal, but hasError() goes by isNull(), so
    // a change between them must still be stored and signalled.
    if (error != m_error || error.isNull() != m_error.isNull()) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}

void ManualEntryPage::save()
{
    // A second press while the store is still writing is dropped, so one input is not stored
    // twice.
    if (m_saving) {
        return;
    }
    (void)saveFlow();
}

QCoro::Task<> ManualEntryPage::saveFlow()
{
    const QPointer<ManualEntryPage> self(this);
    // A failing store leaves the page open with its inputs and says why in the banner. (Named, not
    // a temporary: GCC 12 mishandles temporaries with destructors inside co_await.)
    ScreenFlow::FailureView showInBanner = [self](QString text) -> QCoro::Task<> {
        if (self) {
            self->setError(text);
        }
        co_return;
    };
    const QPointer<QObject> screen(this);
    co_await ScreenFlow::run(screen, saveSteps(), std::move(showInBanner));
}

QCoro::Task<> ManualEntryPage::saveSteps()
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
    // The page may be destroyed while the store is awaited, so every use of its members after the
    // await checks this pointer first.
    QPointer<ManualEntryPage> self(this);
    std::exception_ptr failure;
    try {
        co_await m_store.saveAccount(account);
    } catch (...) {
        // Caught so that saving is reset before the failure is rethrown to ScreenFlow::run, which
        // puts it in the banner.
        failure = std::current_exception();
    }
    if (self) {
        setSaving(false);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (self) {
        Q_EMIT closeRequested({.completed = true});
    }
}

} // namespace quillkey
