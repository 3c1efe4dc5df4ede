/*
 * Runs the settings page's controller. Its properties are derived from a few member flags, and
 * each Q_INVOKABLE action checks a guard and starts a fire-and-forget coroutine. m_migrationBusy
 * and m_signOutBusy together gate both migration and account changes. m_syncBusy serializes the
 * sync switch, m_updateBusy the update check, and m_signInOpen allows one sign-in page at a time.
 * Flows copy the references they need before suspending and keep a QPointer to the screen, so
 * after an await they touch the screen only while it exists. Sign-in can be chained: a followUp
 * task runs after a completed sign-in, which is how the switch, the status card and the password
 * change continue.
 */
#include "settings_screen.h"

#include "backup/auto_backup.h"
#include "backup/backup_folder.h"
#include "backup_restore.h"
#include "core/errors.h"
#include "platform/dialogs.h"
#include "platform/file_picker.h"
#include "platform/navigator.h"
#include "platform/url_launcher.h"
#include "storage/vault_store.h"
#include "sync/sync_engine.h"
#include "ui/flows/screen_flow.h"

#include <QFileInfo>

namespace quillkey {

namespace {

// Store key read by the sync switch; a present, non-empty value lets the switch enable sync
// without opening the sign-in page.
const QString kAccessTokenKey = QStringLiteral("auth_access_token_v1");
// Shared dialog title for failures of the sign-in and the change of password.
const QString kActionFailed = QStringLiteral("操作失败");

// A message after a flow has ended; a dialog that cannot open has nobody left to tell.
QCoro::Task<> tell(Dialogs& dialogs, QString title, QString message)
{
    // The dialog's own failure is swallowed so a flow's last reporting step cannot throw out of a
    // task nobody awaits.
    try {
        co_await dialogs.showMessage(std::move(title), std::move(message));
    } catch (...) { }
}

// Maps an empty string to none, so signedIn() and the account texts treat an empty e-mail exactly
// like a signed-out user.
std::optional<QString> normalised(const std::optional<QString>& email)
{
    if (!email || email->isEmpty()) {
        return std::nullopt;
    }
    return email;
}

} // namespace

SettingsScreen::SettingsScreen(Services services, const std::optional<QString>& email, QObject* parent)
    : PageController(parent)
    , m_services(std::move(services))
    , m_emailInput(normalised(email))
    , m_email(m_emailInput)
    , m_statusCard(m_services.sync, [this] {
        // Checked here as well as through setSignInAvailable, so a card sign-in during an import
        // or sign-out starts nothing.
        if (!canChangeAccount()) {
            return;
        }
        std::function<QCoro::Task<>()> followUp
            = [self = QPointer<SettingsScreen>(this), &store = m_services.store, &sync = m_services.sync] {
                  return enableSync(self, store, sync);
              };
        (void)openSignIn(std::move(followUp));
    })
{
    // The backup section exists only when the app hands in an AutoBackup; otherwise backup() is
    // null.
    if (m_services.backup) {
        m_backup = std::make_unique<BackupSettings>(
            BackupSettings::Services {*m_services.backup, m_services.dialogs, m_services.navigator, m_services.urls},
            this);
    }
    // The checker gets the screen's canceller, which the destructor cancels, so an outstanding
    // check is abandoned when the page closes.
    m_services.updates.setCanceller(&m_canceller);
    (void)refreshSyncSetting();
}

SettingsScreen::~SettingsScreen()
{
    // A running update check has nobody left to tell.
    m_canceller.cancel();
}

void SettingsScreen::setEmailInput(const std::optional<QString>& email)
{
    const std::optional<QString> input = normalised(email);
    // Compared after normalisation, so going from none to an empty string changes nothing.
    if (input == m_emailInput) {
        return;
    }
    // m_emailInput tracks only what the app last passed in; sign-in and sign-out set m_email
    // directly, so a repeat of the earlier input is ignored even if m_email has moved on.
    m_emailInput = input;
    setEmail(input);
}

QString SettingsScreen::accountTitle() const
{
    return m_email ? *m_email : QStringLiteral("未登录");
}

QString SettingsScreen::accountSubtitle() const
{
    return m_email ? QStringLiteral("可使用云同步") : QStringLiteral("需要时再登录以启用账号同步");
}

QString SettingsScreen::passwordSubtitle() const
{
    return m_email ? QStringLiteral("更新你的账号密码") : QStringLiteral("需要先登录账号");
}

QString SettingsScreen::syncSubtitle() const
{
    return m_syncEnabled ? QStringLiteral("改动会同步到你已登录的账号") : QStringLiteral("保险库仅保存在当前设备");
}

QString SettingsScreen::updateSubtitle() const
{
    return m_updateBusy ? QStringLiteral("正在检查更新…") : QStringLiteral("查看是否有可用的新版本");
}

void SettingsScreen::setEmail(const std::optional<QString>& email)
{
    if (email != m_email) {
        m_email = email;
        Q_EMIT emailChanged();
    }
}

void SettingsScreen::setSyncState(bool enabled, bool loaded)
{
    // loaded becomes true after the first successful refresh; until then m_syncEnabled keeps its
    // default of true while canToggleSync stays false.
    if (enabled != m_syncEnabled || loaded != m_syncLoaded) {
        m_syncEnabled = enabled;
        m_syncLoaded = loaded;
        Q_EMIT syncChanged();
    }
}

void SettingsScreen::setSyncBusy(bool busy)
{
    if (busy != m_syncBusy) {
        m_syncBusy = busy;
        Q_EMIT syncChanged();
    }
}

void SettingsScreen::setMigrationBusy(bool busy)
{
    if (busy != m_migrationBusy) {
        m_migrationBusy = busy;
        // Migration and sign-out both feed canMigrate and canChangeAccount, so both go through
        // busyFlagChanged.
        busyFlagChanged();
    }
}

void SettingsScreen::busyFlagChanged()
{
    Q_EMIT busyChanged();
    // The switch and the card's sign-in follow whether the account may change now.
    Q_EMIT syncChanged();
    // The card is told through a call, not a property, so it follows every change of either flag.
    m_statusCard.setSignInAvailable(canChangeAccount());
}

void SettingsScreen::setUpdateBusy(bool busy)
{
    if (busy != m_updateBusy) {
        m_updateBusy = busy;
        // Only busyChanged: the update flag takes no part in the sync switch or in the card's
        // sign-in.
        Q_EMIT busyChanged();
    }
}

void SettingsScreen::setSignOutBusy(bool busy)
{
    if (busy != m_signOutBusy) {
        m_signOutBusy = busy;
        busyFlagChanged();
    }
}

// --- the cloud sync switch ---

QCoro::Task<> SettingsScreen::refreshSyncSettingOf(QPointer<SettingsScreen> self, VaultStore& store, SyncEngine& sync)
{
    // Unsynced accounts are queued and the engine's status refreshed before the enabled flag is
    // read for the switch.
    co_await store.enqueueUnsynced();
    co_await sync.refreshStatus();
    const bool enabled = co_await store.isSyncEnabled();
    // The function is static with a QPointer so the store work finishes even after the screen is
    // gone; only this last step needs the screen.
    if (!self.isNull()) {
        self->setSyncState(enabled, true);
    }
}

QCoro::Task<> SettingsScreen::refreshSyncSetting()
{
    // The page shows the switch as on and unmovable until a read succeeds; a failed read has
    // nothing better to show.
    QCoro::Task<> refresh = refreshSyncSettingOf(this, m_services.store, m_services.sync);
    // A failed read leaves m_syncLoaded false, so the switch stays shown as on and cannot be
    // moved.
    try {
        co_await std::move(refresh);
    } catch (...) { }
}

QCoro::Task<> SettingsScreen::enableSync(QPointer<SettingsScreen> self, VaultStore& store, SyncEngine& sync)
{
    // Renews the epoch and queues every account the service has not seen.
    co_await store.setSyncEnabled(true);
    // The stored flag is written first, then re-read for the switch, and only then is a sync
    // requested.
    co_await refreshSyncSettingOf(self, store, sync);
    sync.requestSync(true);
}

void SettingsScreen::setSyncSwitch(bool on)
{
    // canToggleSync covers loaded, not busy and canChangeAccount, so a request during an import or
    // sign-out is dropped.
    if (!canToggleSync()) {
        return;
    }
    (void)syncSwitchFlow(on);
}

QCoro::Task<> SettingsScreen::syncSwitchFlow(bool on)
{
    // Checked again because the flow is public and can run without setSyncSwitch's guard.
    if (m_syncBusy) {
        co_return;
    }
    setSyncBusy(true);
    const QPointer<SettingsScreen> self(this);
    VaultStore& store = m_services.store;
    SyncEngine& sync = m_services.sync;
    Dialogs& dialogs = m_services.dialogs;
    std::exception_ptr failure;
    try {
        if (on) {
            const std::optional<QString> token = co_await store.getString(kAccessTokenKey);
            // A missing or empty token leads to signInSteps, not openSignIn, so a failed sign-in
            // reaches this flow's catch and shows this flow's message.
            if (token && !token->isEmpty()) {
                co_await enableSync(self, store, sync);
            } else if (!self.isNull()) {
                // A cancelled sign-in leaves the switch off.
                std::function<QCoro::Task<>()> followUp
                    = [self, &store, &sync] { return enableSync(self, store, sync); };
                (void)co_await self->signInSteps(std::move(followUp));
            }
        } else {
            // Renews the epoch, so a running sync stops writing; the queue stays for later.
            co_await store.setSyncEnabled(false);
            // After turning off, the switch is set from the re-read stored flag, not from the
            // requested value.
            co_await refreshSyncSettingOf(self, store, sync);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !self.isNull()) {
        // A fixed message is shown whatever failed; errorText is not used here.
        co_await tell(dialogs, QStringLiteral("无法更新云同步设置"), QStringLiteral("请稍后重试，本机数据仍保留。"));
    }
    if (!self.isNull()) {
        self->setSyncBusy(false);
    }
}

// --- the account ---

void SettingsScreen::openAccount()
{
    // The account row does nothing while signed in.
    if (m_email) {
        return;
    }
    (void)openSignIn();
}

QCoro::Task<bool> SettingsScreen::openSignIn(std::function<QCoro::Task<>()> followUp)
{
    // A QPointer<QObject> is enough, since the screen is only checked for existence, never used.
    const QPointer<QObject> screen(this);
    bool signedIn = false;
    std::exception_ptr failure;
    Dialogs& dialogs = m_services.dialogs;
    try {
        // false covers both a refusal by signInSteps' guards and a page closed without signing in.
        signedIn = co_await signInSteps(std::move(followUp));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !screen.isNull()) {
        co_await tell(dialogs, kActionFailed, errorText(failure));
    }
    co_return signedIn;
}

QCoro::Task<bool> SettingsScreen::signInSteps(std::function<QCoro::Task<>()> followUp)
{
    // Not during an import (it would end up in two vaults) or a sign-out, and one sign-in at a time.
    if (!canChangeAccount() || m_signInOpen || !m_services.signInPage) {
        co_return false;
    }
    const QPointer<SettingsScreen> self(this);
    VaultStore& store = m_services.store;
    SyncEngine& sync = m_services.sync;
    Navigator& navigator = m_services.navigator;
    const std::function<void(QString)> signedIn = m_services.signedIn;

    m_signInOpen = true;
    PageResult result;
    try {
        std::unique_ptr<QObject> page = m_services.signInPage();
        result = co_await navigator.push(std::move(page));
    } catch (...) {
        // The flag is reset before rethrowing a failed push; otherwise no later sign-in could
        // open.
        if (!self.isNull()) {
            self->m_signInOpen = false;
        }
        throw;
    }
    // If the screen went away while the page was open, nothing more runs, not even the follow-up.
    if (self.isNull()) {
        co_return false;
    }
    m_signInOpen = false;
    // A completed page without an e-mail text counts as not signed in.
    if (!result.completed || result.text.isEmpty()) {
        co_return false;
    }
    // The e-mail is shown before the gate's signedIn hand-off runs and before the follow-up
    // starts.
    setEmail(result.text);
    if (signedIn) {
        signedIn(result.text);
    }
    if (followUp) {
        // A failing follow-up propagates and skips the final refresh; the sign-in itself has
        // already been recorded.
        QCoro::Task<> next = followUp();
        co_await std::move(next);
    }
    // The switch is re-read after the follow-up, so a follow-up that enabled sync is shown.
    co_await refreshSyncSettingOf(self, store, sync);
    co_return true;
}

void SettingsScreen::changePassword()
{
    if (!canChangeAccount()) {
        return;
    }
    (void)changePasswordFlow();
}

QCoro::Task<> SettingsScreen::changePasswordFlow()
{
    const QPointer<QObject> screen(this);
    ScreenFlow::FailureView show = ScreenFlow::message(m_services.dialogs, kActionFailed);
    QCoro::Task<> steps = changePasswordSteps();
    // ScreenFlow::run receives the screen pointer, the steps and a message view titled
    // kActionFailed for their failures.
    co_await ScreenFlow::run(screen, std::move(steps), std::move(show));
}

QCoro::Task<> SettingsScreen::changePasswordSteps()
{
    if (!canChangeAccount() || !m_services.changePasswordPage) {
        co_return;
    }
    Navigator& navigator = m_services.navigator;
    const PageFactory page = m_services.changePasswordPage;
    // Signed in: the change-of-password page opens directly.
    if (m_email) {
        std::unique_ptr<QObject> controller = page();
        (void)co_await navigator.push(std::move(controller));
        co_return;
    }
    // Signed out: sign in first, then on to the change of password.
    const QPointer<SettingsScreen> self(this);
    // The follow-up copies the factory, holds the navigator by reference and checks self, so it
    // opens the page only while the screen exists.
    std::function<QCoro::Task<>()> followUp = [self, &navigator, page]() -> QCoro::Task<> {
        if (!self.isNull()) {
            std::unique_ptr<QObject> controller = page();
            (void)co_await navigator.push(std::move(controller));
        }
    };
    (void)co_await signInSteps(std::move(followUp));
}

void SettingsScreen::signOut()
{
    if (!m_email || !canChangeAccount()) {
        return;
    }
    (void)signOutFlow();
}

QCoro::Task<> SettingsScreen::signOutFlow()
{
    // Also refuses during an import; signOut's guard covers this too, but the flow is public.
    if (m_signOutBusy || m_migrationBusy) {
        co_return;
    }
    setSignOutBusy(true);
    const QPointer<SettingsScreen> self(this);
    Dialogs& dialogs = m_services.dialogs;
    Navigator& navigator = m_services.navigator;
    const std::function<QCoro::Task<>()> signedOut = m_services.signedOut;
    std::exception_ptr failure;
    try {
        const bool confirmed = co_await dialogs.confirm(QStringLiteral("退出登录"),
            QStringLiteral("确认从当前设备退出这个账号吗？"), QStringLiteral("取消"), QStringLiteral("退出登录"), true);
        if (confirmed && !self.isNull()) {
            if (signedOut) {
                // The gate's sign-out runs first; if it throws, the e-mail stays shown and the
                // sign-out failure message appears.
                QCoro::Task<> ending = signedOut();
                co_await std::move(ending);
            }
            // Re-checked because the screen may have gone while the hand-off ran.
            if (self.isNull()) {
                co_return;
            }
            // The e-mail is cleared here directly, then the navigator returns to the root page.
            setEmail(std::nullopt);
            // Back to the home screen, which shows the signed-out state.
            navigator.popToRoot();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !self.isNull()) {
        co_await tell(dialogs, QStringLiteral("退出登录失败"), QStringLiteral("无法清除登录信息，请重试。"));
    }
    if (!self.isNull()) {
        self->setSignOutBusy(false);
    }
}

// --- import and export ---

void SettingsScreen::importAccounts()
{
    if (!canMigrate()) {
        return;
    }
    (void)importFlow();
}

QCoro::Task<> SettingsScreen::importFlow()
{
    // Repeated because the flow is public; the choice dialog below leaves time for another flow to
    // start, so it is checked again after it.
    if (!canMigrate()) {
        co_return;
    }
    const QPointer<SettingsScreen> self(this);
    Dialogs& dialogs = m_services.dialogs;

    int choice = -1;
    try {
        const QList<ChoiceOption> options {{QStringLiteral("从文件导入"), QStringLiteral("documents-outline")}};
        choice = co_await dialogs.showChoice(QStringLiteral("导入账户"),
            QStringLiteral("导入 Aegis 或备份文件，或者扫描 Google 迁移和标准 TOTP 二维码。"), options);
    } catch (...) {
        // A failing choice dialog counts as no choice, so the import ends without a message.
        choice = -1;
    }
    // Another import may have started while the dialog was open.
    if (self.isNull() || choice != 0 || !canMigrate()) {
        co_return;
    }
    // No title, extensions or folder, so the picker uses its defaults.
    QCoro::Task<> steps = importSteps(QString(), {}, QString());
    co_await std::move(steps);
}

void SettingsScreen::restoreBackup()
{
    if (!canMigrate()) {
        return;
    }
    (void)restoreFlow();
}

QCoro::Task<> SettingsScreen::restoreFlow()
{
    if (!canMigrate()) {
        co_return;
    }
    // A restore limits the picker to the backup files' extension.
    const QStringList extensions {QString::fromUtf16(BackupFolder::kExtension)};
    // The dialog starts among the automatic backups once there is a folder of them.
    const std::optional<QString> backups = m_services.backup ? m_services.backup->folder() : std::nullopt;
    // A folder that does not exist yet gives an empty start folder, so the picker opens in its
    // usual place.
    QString folder = backups && QFileInfo(*backups).isDir() ? *backups : QString();
    QCoro::Task<> steps = importSteps(QStringLiteral("选择备份文件"), extensions, std::move(folder));
    co_await std::move(steps);
}

QCoro::Task<> SettingsScreen::importSteps(QString title, QStringList extensions, QString folder)
{
    const QPointer<SettingsScreen> self(this);
    VaultStore& store = m_services.store;
    SyncEngine& sync = m_services.sync;
    Dialogs& dialogs = m_services.dialogs;
    Navigator& navigator = m_services.navigator;
    FilePicker& files = m_services.files;
    const Clock clock = m_services.clock;
    // Set before the first await, so canMigrate and canChangeAccount are already false when the
    // picker opens.
    setMigrationBusy(true);

    // The import goes on when the page is closed meanwhile: what it stores stays stored.
    std::optional<FileImportOutcome> imported;
    std::exception_ptr failure;
    try {
        // A cancelled picker gives none: imported and failure both stay empty and no message is
        // shown.
        const std::optional<PickedFile> file
            = co_await files.openFile(std::move(title), std::move(extensions), std::move(folder));
        if (file) {
            // An encrypted backup asks for its password on a page of its own.
            QCoro::Task<std::optional<FileImportOutcome>> importing
                = BackupRestore::importBytes(navigator, store, file->bytes, clock);
            imported = co_await std::move(importing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs even when the screen is gone, so enqueueUnsynced still queues the imported accounts.
    if (imported) {
        // The accounts are in; a failing refresh of the switch does not make the import a failure.
        try {
            co_await refreshSyncSettingOf(self, store, sync);
        } catch (...) { }
    }
    // If accounts were imported, only the completion message is shown.
    if (!self.isNull() && imported) {
        co_await tell(dialogs, QStringLiteral("导入完成"), imported->message());
    } else if (!self.isNull() && failure) {
        co_await tell(dialogs, QStringLiteral("导入失败"), errorText(failure));
    }
    if (!self.isNull()) {
        // Cleared on every path while the screen exists, re-enabling import, export and the
        // account actions.
        self->setMigrationBusy(false);
    }
}

void SettingsScreen::exportAccounts()
{
    if (!canMigrate()) {
        return;
    }
    (void)exportFlow();
}

QCoro::Task<> SettingsScreen::exportFlow()
{
    // Without an exportFlow hand-off the button does nothing.
    if (!canMigrate() || !m_services.exportFlow) {
        co_return;
    }
    const auto flow = m_services.exportFlow;
    // The screen goes to the export as a QPointer<QObject>, so the export can check it still
    // exists before showing messages.
    QCoro::Task<> exported = flow(QPointer<QObject>(this));
    try {
        co_await std::move(exported);
    } catch (...) {
        // The export shows its own failures.
    }
}

// --- the update check ---

void SettingsScreen::checkForUpdates()
{
    if (m_updateBusy) {
        return;
    }
    (void)updateCheckFlow();
}

QCoro::Task<> SettingsScreen::updateCheckFlow()
{
    // Repeated because the flow is public and can run without checkForUpdates' guard.
    if (m_updateBusy) {
        co_return;
    }
    setUpdateBusy(true);
    const QPointer<SettingsScreen> self(this);
    Dialogs& dialogs = m_services.dialogs;
    UrlLauncher& urls = m_services.urls;
    const QString version = m_services.version;
    // A copy in this frame: the request may still be on its way when the page goes.
    const UpdateChecker checker = m_services.updates;

    std::exception_ptr failure;
    std::exception_ptr openFailure;
    try {
        // The request runs on this frame's copy of the checker, so it does not depend on the
        // screen's members while it is outstanding.
        const UpdateInfo info = co_await checker.check(version);
        // Without the screen the result is dropped and setUpdateBusy is skipped, since nothing of
        // the screen remains.
        if (self.isNull()) {
            co_return;
        }
        const UpdateNotice notice = manualCheckNotice(info, version);
        // A download is offered only for an update with a non-empty URL; otherwise the notice is
        // simply shown.
        const bool canDownload = info.hasUpdate && info.downloadUrl && !info.downloadUrl->isEmpty();
        if (canDownload) {
            const bool open = co_await dialogs.confirm(
                notice.title, notice.text, QStringLiteral("稍后"), QStringLiteral("打开下载地址"), false);
            if (open && !self.isNull()) {
                // Only an https:// address is opened.
                UrlOpener opener = [&urls](QUrl url) -> QCoro::Task<bool> {
                    co_await urls.open(std::move(url));
                    co_return true;
                };
                try {
                    co_await openDownloadUrl(*info.downloadUrl, std::move(opener));
                } catch (...) {
                    // Kept apart from failure, so an error while opening gets its own title and
                    // the check is not reported as failed.
                    openFailure = std::current_exception();
                }
            }
        } else {
            co_await dialogs.showMessage(notice.title, notice.text);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (openFailure && !self.isNull()) {
        co_await tell(dialogs, QStringLiteral("无法打开下载地址"), errorText(openFailure));
    }
    if (failure && !self.isNull()) {
        // The error text follows a fixed retry line after a line break.
        co_await tell(dialogs, QStringLiteral("检查更新失败"), QStringLiteral("请稍后再试。\n") + errorText(failure));
    }
    if (!self.isNull()) {
        self->setUpdateBusy(false);
    }
}

} // namespace quillkey
