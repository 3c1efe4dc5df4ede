#include "startup_gate.h"

#include "cloud/clock_check.h"
#include "cloud/device_reporter.h"
#include "core/errors.h"
#include "storage/vault_store.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include <exception>

namespace quillkey {

StartupGate::StartupGate(
    VaultStore* store, QString version, HomeFactory makeHome, Preparation prepare, CloudSteps cloud, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_version(std::move(version))
    , m_makeHome(std::move(makeHome))
    , m_prepare(std::move(prepare))
    , m_cloud(std::move(cloud))
    , m_updateCheck(m_version, m_cloud.checkUpdate)
{
    m_updateWaitTimer.setSingleShot(true);
    connect(&m_updateWaitTimer, &QTimer::timeout, this, &StartupGate::endUpdateWait);
}

StartupGate::~StartupGate()
{
    // The engine stops with the gate; the screens go before the store they listen to.
    if (m_syncRunning && m_cloud.runSync) {
        m_cloud.runSync(false);
    }
}

StartupGate::State StartupGate::state() const
{
    if (m_loadError) {
        return Failed;
    }
    if (m_loading) {
        return Loading;
    }
    return m_mandatoryUpdate ? UpdateRequired : Ready;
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

void StartupGate::recheckUpdate()
{
    if (!m_cloud.checkUpdate) {
        return;
    }
    [](QPointer<StartupGate> self) -> QCoro::Task<> {
        co_await self->m_updateCheck.run(QPointer<QObject>(self.data()), *self);
    }(this);
}

QCoro::Task<> StartupGate::load()
{
    QPointer<StartupGate> self(this);
    QPointer<VaultStore> store = m_store;
    // The token the device is reported with once the start is over (empty: signed out).
    std::optional<QString> reportWith;
    try {
        if (m_prepare) {
            m_prepare();
        }
        if (!store) {
            throw std::runtime_error("no vault store");
        }
        // The service is asked and the vault read side by side: reading shows nothing, and what is
        // shown still waits for the service's answer (or the end of the wait).
        startUpdateCheck();
        std::optional<QString> token;
        std::exception_ptr readFailure;
        try {
            // The first access reads (and if needed migrates) the whole document.
            token = co_await store->getString(kAccessTokenKey);
        } catch (...) {
            readFailure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        co_await awaitUpdateWait();
        if (!self) {
            co_return;
        }
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
        if (token && !token->isEmpty()) {
            const bool confirmed = co_await restoreSession(*token);
            if (!self) {
                co_return;
            }
            reportWith = confirmed ? std::optional<QString>(*token) : std::nullopt;
        } else {
            reportWith = QString();
        }
    } catch (const std::exception& error) {
        if (self) {
            finishLoading(kLoadFailed, errorText(error));
        }
        co_return;
    }
    finishLoading(std::nullopt);
    // After the home screen has read its list: the report may write the device's id to the vault,
    // and a read waits for the writes issued before it.
    if (self && reportWith) {
        startDeviceReport(*reportWith);
    }
}

void StartupGate::startUpdateCheck()
{
    if (!m_cloud.checkUpdate) {
        return;
    }
    m_updateWaitOpen = true;
    // A silent service must not hold the window on the spinner: after the wait the start goes on,
    // and a forced answer that still comes switches the screen then.
    m_updateWaitTimer.start(m_cloud.updateWait);
    [](QPointer<StartupGate> gate) -> QCoro::Task<> {
        co_await gate->m_updateCheck.run(QPointer<QObject>(gate.data()), *gate);
        if (gate) {
            gate->endUpdateWait();
        }
    }(this);
}

QCoro::Task<> StartupGate::awaitUpdateWait()
{
    if (m_updateWaitOpen) {
        co_await qCoro(this, &StartupGate::updateWaitOver);
    }
}

void StartupGate::endUpdateWait()
{
    // Emitted once per wait: the awaiting start resumes on a later turn, and a second emission
    // before that would resume it twice.
    if (m_updateWaitOpen) {
        m_updateWaitOpen = false;
        m_updateWaitTimer.stop();
        Q_EMIT updateWaitOver();
    }
}

QCoro::Task<bool> StartupGate::restoreSession(QString token)
{
    QPointer<StartupGate> self(this);
    QPointer<VaultStore> store = m_store;
    std::optional<QString> email;
    if (m_cloud.me) {
        try {
            QString answered = co_await m_cloud.me(token);
            // An answer without an address says nothing about the session: the stored one stays.
            if (!answered.isEmpty()) {
                email = std::move(answered);
            }
        } catch (const std::exception&) {
            // Offline, an expired token or a server error never sign the user out.
        }
        if (!self) {
            co_return false;
        }
    }
    if (email) {
        setSession(true, email);
        co_return true;
    }
    const std::optional<QString> stored = co_await store->getString(kUserEmailKey);
    if (self) {
        setSession(stored.has_value(), stored);
    }
    co_return false;
}

void StartupGate::startDeviceReport(const QString& token)
{
    if (m_cloud.deviceReporter) {
        // Not awaited: the frame keeps the reporter alive until its report ends.
        [](std::shared_ptr<DeviceReporting> reporter, QString accessToken) -> QCoro::Task<> {
            co_await reportAndLogFailure(*reporter, std::move(accessToken));
        }(m_cloud.deviceReporter, token);
    }
}

void StartupGate::finishLoading(std::optional<QString> error, QString cause)
{
    m_loading = false;
    m_loadError = std::move(error);
    m_loadErrorCause = m_loadError ? std::move(cause) : QString();
    showWhatIsDue();
    Q_EMIT stateChanged();
}

void StartupGate::setClockOffset(std::optional<qint64> seconds)
{
    m_clockNotice = clockNotice(seconds);
    if (m_home) {
        m_home->setClockNotice(m_clockNotice);
    }
}

void StartupGate::setMandatoryUpdate(std::optional<UpdateInfo> update)
{
    const bool wasRequired = m_mandatoryUpdate.has_value();
    m_mandatoryUpdate = std::move(update);
    // The view still shows the old screen until it hears of the change: delete it after that.
    std::unique_ptr<QObject> previous = std::move(m_mandatoryScreen);
    if (m_mandatoryUpdate && m_cloud.mandatoryScreen) {
        m_mandatoryScreen = m_cloud.mandatoryScreen(*m_mandatoryUpdate, *this);
    }
    showWhatIsDue();
    if (wasRequired != m_mandatoryUpdate.has_value()) {
        Q_EMIT stateChanged();
    }
    Q_EMIT mandatoryUpdateChanged();
    if (previous) {
        previous.release()->deleteLater();
    }
}

void StartupGate::showWhatIsDue()
{
    const bool ready = state() == Ready;
    if (ready && !m_home && m_makeHome) {
        m_home = m_makeHome(*this);
        if (m_home) {
            m_home->setClockNotice(m_clockNotice);
            m_home->start();
            Q_EMIT homeChanged();
        }
    }
    // A version the service no longer supports must not write to the cloud.
    const bool run = ready && m_home;
    if (run != m_syncRunning && m_cloud.runSync) {
        m_syncRunning = run;
        m_cloud.runSync(run);
    }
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
    if (m_cloud.forceSync) {
        m_cloud.forceSync();
    }
}

} // namespace quillkey
