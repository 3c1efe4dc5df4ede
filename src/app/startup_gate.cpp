#include "startup_gate.h"

#include "core/errors.h"
#include "storage/vault_store.h"

namespace quillkey {

StartupGate::StartupGate(VaultStore* store, QString version, HomeFactory makeHome, Preparation prepare, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_version(std::move(version))
    , m_makeHome(std::move(makeHome))
    , m_prepare(std::move(prepare))
{ }

StartupGate::~StartupGate() = default;

StartupGate::State StartupGate::state() const
{
    if (m_loadError) {
        return Failed;
    }
    return m_loading ? Loading : Ready;
}

QString StartupGate::signedInEmail() const
{
    return m_signedIn ? m_signedInEmail.value_or(QString()) : QString();
}

void StartupGate::start()
{
    [](QPointer<StartupGate> self) -> QCoro::Task<> { co_await self->load(); }(this);
}

void StartupGate::retry()
{
    if (!m_loadError) {
        return;
    }
    m_loadError.reset();
    m_loadErrorCause.clear();
    m_loading = true;
    Q_EMIT stateChanged();
    start();
}

QCoro::Task<> StartupGate::load()
{
    QPointer<StartupGate> self(this);
    QPointer<VaultStore> store = m_store;
    try {
        if (m_prepare) {
            m_prepare();
        }
        if (!store) {
            throw std::runtime_error("no vault store");
        }
        // The first access reads (and if needed migrates) the whole document.
        const std::optional<QString> token = co_await store->getString(kAccessTokenKey);
        if (!self) {
            co_return;
        }
        if (token && !token->isEmpty()) {
            const std::optional<QString> email = co_await store->getString(kUserEmailKey);
            if (!self) {
                co_return;
            }
            setSession(email.has_value(), email);
        }
    } catch (const std::exception& error) {
        if (self) {
            finishLoading(kLoadFailed, errorText(error));
        }
        co_return;
    }
    finishLoading(std::nullopt);
}

void StartupGate::finishLoading(std::optional<QString> error, QString cause)
{
    m_loading = false;
    m_loadError = std::move(error);
    m_loadErrorCause = m_loadError ? std::move(cause) : QString();
    if (!m_loadError && !m_home && m_makeHome) {
        m_home = m_makeHome(*this);
        if (m_home) {
            m_home->start();
            Q_EMIT homeChanged();
        }
    }
    Q_EMIT stateChanged();
}

void StartupGate::setSession(bool signedIn, std::optional<QString> email)
{
    m_signedIn = signedIn;
    m_signedInEmail = std::move(email);
    Q_EMIT sessionChanged();
}

QCoro::Task<> StartupGate::signOut()
{
    QPointer<StartupGate> self(this);
    QPointer<VaultStore> store = m_store;
    if (!store) {
        co_return;
    }
    co_await store->signOut();
    if (self) {
        setSession(false, std::nullopt);
    }
}

void StartupGate::signedInAs(const QString& email)
{
    setSession(true, email);
}

} // namespace quillkey
