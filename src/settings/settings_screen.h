#pragma once

#include "backup_settings.h"
#include "cloud/http_exchange.h"
#include "cloud/update_checker.h"
#include "platform/clock.h"
#include "sync_status_card.h"
#include "ui/kit/page_controller.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillkey {

class AutoBackup;
class Dialogs;
class FilePicker;
class Navigator;
class SyncEngine;
class UrlLauncher;
class VaultStore;

// The settings page: the cloud account (sign-in, change of password, sign-out), import and export,
// the cloud sync switch with its status card, the update check and the version. The screen runs the
// switch, the sign-in hand-offs, the sign-out, the settings import and the manual update check; the
// other screens it opens are made by the app and handed in, so it knows none of their classes.
class SettingsScreen : public PageController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened from the home screen")
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY emailChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY emailChanged)
    Q_PROPERTY(QString accountSubtitle READ accountSubtitle NOTIFY emailChanged)
    Q_PROPERTY(QString passwordSubtitle READ passwordSubtitle NOTIFY emailChanged)
    Q_PROPERTY(bool syncEnabled READ syncEnabled NOTIFY syncChanged)
    Q_PROPERTY(bool syncLoaded READ syncLoaded NOTIFY syncChanged)
    Q_PROPERTY(bool syncBusy READ syncBusy NOTIFY syncChanged)
    Q_PROPERTY(bool canToggleSync READ canToggleSync NOTIFY syncChanged)
    Q_PROPERTY(QString syncSubtitle READ syncSubtitle NOTIFY syncChanged)
    Q_PROPERTY(bool migrationBusy READ migrationBusy NOTIFY busyChanged)
    Q_PROPERTY(bool updateBusy READ updateBusy NOTIFY busyChanged)
    Q_PROPERTY(bool signOutBusy READ signOutBusy NOTIFY busyChanged)
    Q_PROPERTY(bool canMigrate READ canMigrate NOTIFY busyChanged)
    Q_PROPERTY(bool canChangeAccount READ canChangeAccount NOTIFY busyChanged)
    Q_PROPERTY(QString updateSubtitle READ updateSubtitle NOTIFY busyChanged)
    Q_PROPERTY(quillkey::SyncStatusCard* statusCard READ statusCard CONSTANT)
    Q_PROPERTY(quillkey::BackupSettings* backup READ backup CONSTANT)
    Q_PROPERTY(QString footer READ footer CONSTANT)

public:
    // Makes the controller of a page to push.
    using PageFactory = std::function<std::unique_ptr<QObject>()>;

    // What the screen reaches. The references belong to the app and outlive the screen; the
    // hand-offs are the app's (the startup gate's, the auth and export screens'), each may outlive
    // the screen and none may capture it.
    struct Services
    {
        VaultStore& store;
        SyncEngine& sync;
        Dialogs& dialogs;
        Navigator& navigator;
        FilePicker& files;
        UrlLauncher& urls;
        UpdateChecker updates;
        // The running version: the footer and the update check.
        QString version;
        Clock clock = systemClock();

        // The gate records the new user and forces a sync.
        std::function<void(QString email)> signedIn = {};
        // The gate's sign-out: the store ends the session, then the gate forgets the e-mail.
        std::function<QCoro::Task<>()> signedOut = {};
        // The sign-in page; it closes with PageResult {completed, text = the e-mail} after a sign-in.
        PageFactory signInPage = {};
        PageFactory changePasswordPage = {};
        // The export chooser and its exports, with this screen as the one that must still exist for
        // their messages. Never throws.
        std::function<QCoro::Task<>(QPointer<QObject> screen)> exportFlow = {};
        // Automatic backups; without them the page has no backup section.
        AutoBackup* backup = nullptr;
    };

    // `email`: the signed-in user's, none (or empty) when signed out.
    SettingsScreen(Services services, const std::optional<QString>& email, QObject* parent = nullptr);
    ~SettingsScreen() override;

    // The app follows the gate: a changed input replaces the e-mail shown (none or empty: signed out).
    void setEmailInput(const std::optional<QString>& email);

    [[nodiscard]] QString email() const { return m_email.value_or(QString()); }
    [[nodiscard]] bool signedIn() const { return m_email.has_value(); }
    [[nodiscard]] QString accountTitle() const;
    [[nodiscard]] QString accountSubtitle() const;
    [[nodiscard]] QString passwordSubtitle() const;
    [[nodiscard]] bool syncEnabled() const { return m_syncEnabled; }
    [[nodiscard]] bool syncLoaded() const { return m_syncLoaded; }
    [[nodiscard]] bool syncBusy() const { return m_syncBusy; }
    // Not during an import or a sign-out either: switching on while signed out starts a sign-in.
    [[nodiscard]] bool canToggleSync() const { return m_syncLoaded && !m_syncBusy && canChangeAccount(); }
    [[nodiscard]] QString syncSubtitle() const;
    [[nodiscard]] bool migrationBusy() const { return m_migrationBusy; }
    [[nodiscard]] bool updateBusy() const { return m_updateBusy; }
    [[nodiscard]] bool signOutBusy() const { return m_signOutBusy; }
    // Import and export react.
    [[nodiscard]] bool canMigrate() const { return !m_migrationBusy && !m_signOutBusy; }
    // Sign-in, sign-out and the change of password react: not during an import, which would
    // otherwise end up split across two users' vaults.
    [[nodiscard]] bool canChangeAccount() const { return !m_migrationBusy && !m_signOutBusy; }
    [[nodiscard]] QString updateSubtitle() const;
    [[nodiscard]] SyncStatusCard* statusCard() { return &m_statusCard; }
    [[nodiscard]] BackupSettings* backup() { return m_backup.get(); }
    [[nodiscard]] QString footer() const { return QStringLiteral("岚钥 ") + m_services.version; }

    // The rows and buttons of the page.
    Q_INVOKABLE void openAccount();
    Q_INVOKABLE void changePassword();
    Q_INVOKABLE void importAccounts();
    Q_INVOKABLE void exportAccounts();
    // "从备份恢复": an import of a picked backup file, with its password.
    Q_INVOKABLE void restoreBackup();
    Q_INVOKABLE void setSyncSwitch(bool on);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void signOut();

    // The flows themselves, for callers that wait for them. None throws; each shows its own
    // failures while the screen exists and touches nothing of it once it is gone.
    QCoro::Task<> refreshSyncSetting();
    // Sign-in; `followUp` runs after a completed one while the screen exists. False when the user
    // did not sign in.
    QCoro::Task<bool> openSignIn(std::function<QCoro::Task<>()> followUp = {});
    QCoro::Task<> syncSwitchFlow(bool on);
    QCoro::Task<> signOutFlow();
    QCoro::Task<> changePasswordFlow();
    QCoro::Task<> importFlow();
    QCoro::Task<> exportFlow();
    QCoro::Task<> restoreFlow();
    QCoro::Task<> updateCheckFlow();

Q_SIGNALS:
    void emailChanged();
    void syncChanged();
    void busyChanged();

private:
    static QCoro::Task<> refreshSyncSettingOf(QPointer<SettingsScreen> self, VaultStore& store, SyncEngine& sync);
    static QCoro::Task<> enableSync(QPointer<SettingsScreen> self, VaultStore& store, SyncEngine& sync);
    QCoro::Task<bool> signInSteps(std::function<QCoro::Task<>()> followUp);
    QCoro::Task<> changePasswordSteps();
    // Picks a file (the dialog starting in `folder`, the usual place when empty) and imports it (asking
    // for a backup's password), then "导入完成" or "导入失败".
    QCoro::Task<> importSteps(QString title, QStringList extensions, QString folder);

    void setEmail(const std::optional<QString>& email);
    void setSyncState(bool enabled, bool loaded);
    void setSyncBusy(bool busy);
    void setMigrationBusy(bool busy);
    void setUpdateBusy(bool busy);
    void setSignOutBusy(bool busy);
    void busyFlagChanged();

    Services m_services;
    std::optional<QString> m_emailInput;
    std::optional<QString> m_email;
    bool m_syncEnabled = true;
    bool m_syncLoaded = false;
    bool m_syncBusy = false;
    bool m_migrationBusy = false;
    bool m_updateBusy = false;
    bool m_signOutBusy = false;
    bool m_signInOpen = false;
    // Abandons a running update check when the page goes.
    RequestCanceller m_canceller;
    SyncStatusCard m_statusCard;
    std::unique_ptr<BackupSettings> m_backup;
};

} // namespace quillkey
