#pragma once

#include "cloud/device_reporting.h"
#include "cloud/update_checker.h"
#include "ui/home/home_screen.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

namespace quillkey {

class StartupGate;
class VaultStore;

// What the start needs of the service and the sync engine; a missing step is skipped.
struct StartupCloudSteps
{
    // Asks the service about this version.
    MandatoryUpdateCheck::Check checkUpdate;
    // How long the start waits for that answer before it goes on; a forced answer that comes
    // later still replaces the home screen.
    std::chrono::milliseconds updateWait {3000};
    // The service's e-mail for a token (the `me` request).
    std::function<QCoro::Task<QString>(QString token)> me;
    std::shared_ptr<DeviceReporting> deviceReporter;
    // Starts (true) or stops (false) the sync engine: it runs only while the home screen may
    // be used, never behind the mandatory update screen.
    std::function<void(bool run)> runSync;
    // A synchronisation forced at once (after a sign-in).
    std::function<void()> forceSync;
    // Makes the mandatory update screen's controller for a forced update.
    std::function<std::unique_ptr<QObject>(const UpdateInfo& update, StartupGate& gate)> mandatoryScreen;
};

// The first screen: asks the service whether this version may still be used, reads the local
// document, restores the session (the service's answer first, the stored e-mail as fallback) and
// then shows the home screen, the mandatory update screen, or an error view with "重试".
class StartupGate : public QObject, public MandatoryUpdateTarget
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY stateChanged)
    Q_PROPERTY(QString loadErrorCause READ loadErrorCause NOTIFY stateChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(QString signedInEmail READ signedInEmail NOTIFY sessionChanged)
    Q_PROPERTY(quillkey::HomeScreen* home READ home NOTIFY homeChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    // The mandatory update screen's controller while the service forces an update, else null.
    Q_PROPERTY(QObject* mandatoryUpdate READ mandatoryUpdateScreen NOTIFY mandatoryUpdateChanged)

public:
    enum State {
        Loading,
        Failed,
        Ready,
        UpdateRequired,
    };
    Q_ENUM(State)

    static inline const QString kAccessTokenKey = QStringLiteral("auth_access_token_v1");
    static inline const QString kUserEmailKey = QStringLiteral("auth_user_email_v1");
    static inline const QString kLoadFailed
        = QStringLiteral("无法读取本地数据。请允许浏览器保存本站会话数据，然后重试。");
    // The cause shown beneath the fixed text when another process holds the vault.
    static inline const QString kVaultInUse
        = QStringLiteral("另一个岚钥窗口或 quillkey-cli 命令正在使用本机的保险库。关闭它后重试。");

    // Makes the home screen once the gate is ready.
    using HomeFactory = std::function<std::unique_ptr<HomeScreen>(StartupGate& gate)>;
    // Runs first in every load; a failure shows the error view with the failure's message beneath
    // the fixed text (the app takes the vault lock here and throws kVaultInUse when it is held).
    using Preparation = std::function<void()>;

    using CloudSteps = StartupCloudSteps;

    StartupGate(VaultStore* store, QString version, HomeFactory makeHome, Preparation prepare = {},
        CloudSteps cloud = {}, QObject* parent = nullptr);
    ~StartupGate() override;

    [[nodiscard]] State state() const;
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] QString loadError() const { return m_loadError.value_or(QString()); }
    // What made the load fail, in the failure's own words; empty unless the error view shows.
    [[nodiscard]] const QString& loadErrorCause() const { return m_loadErrorCause; }
    [[nodiscard]] bool signedIn() const { return m_signedIn; }
    // The e-mail of the signed-in user; empty while signed out.
    [[nodiscard]] QString signedInEmail() const;
    [[nodiscard]] HomeScreen* home() const { return m_home.get(); }
    [[nodiscard]] const QString& version() const { return m_version; }
    [[nodiscard]] const std::optional<UpdateInfo>& mandatoryUpdate() const { return m_mandatoryUpdate; }
    [[nodiscard]] QObject* mandatoryUpdateScreen() const { return m_mandatoryScreen.get(); }

    // Runs the startup sequence (once, when the gate is first shown).
    void start();
    Q_INVOKABLE void retry();
    // "我已更新，重新检查": asks the service again; the latest answer decides.
    Q_INVOKABLE void recheckUpdate();

    QCoro::Task<> load();
    // Ends the session in the store, then shows the user as signed out.
    QCoro::Task<> signOut();
    // The sign-in flow has stored the session: show the user as signed in and sync at once.
    void signedInAs(const QString& email);

    void setMandatoryUpdate(std::optional<UpdateInfo> update) override;
    // Passes the clock notice to the home screen, now or when it is made.
    void setClockOffset(std::optional<qint64> seconds) override;

Q_SIGNALS:
    void stateChanged();
    void sessionChanged();
    void homeChanged();
    void mandatoryUpdateChanged();
    // The start's update check has ended (answered or failed), or the start has waited long enough.
    void updateWaitOver();

private:
    // Asks the service about this version and opens the wait for its answer.
    void startUpdateCheck();
    // Resumes once the answer came (or failed) or the wait ended.
    QCoro::Task<> awaitUpdateWait();
    void endUpdateWait();
    // True when the service confirmed the stored session.
    QCoro::Task<bool> restoreSession(QString token);
    void startDeviceReport(const QString& token);
    void setSession(bool signedIn, std::optional<QString> email);
    void finishLoading(std::optional<QString> error, QString cause = {});
    // Makes the home screen once nothing stands before it, and runs the engine only then.
    void showWhatIsDue();

    QPointer<VaultStore> m_store;
    QString m_version;
    HomeFactory m_makeHome;
    Preparation m_prepare;
    CloudSteps m_cloud;
    MandatoryUpdateCheck m_updateCheck;
    bool m_updateWaitOpen = false;
    QTimer m_updateWaitTimer;
    std::optional<UpdateInfo> m_mandatoryUpdate;
    QString m_clockNotice;
    std::unique_ptr<QObject> m_mandatoryScreen;
    bool m_syncRunning = false;
    bool m_loading = true;
    std::optional<QString> m_loadError;
    QString m_loadErrorCause;
    bool m_signedIn = false;
    std::optional<QString> m_signedInEmail;
    std::unique_ptr<HomeScreen> m_home;
};

} // namespace quillkey
