/*
 * Backs the backup section of the settings page. Its properties are computed on demand from
 * AutoBackup, and AutoBackup's stateChanged is relayed as changed so bindings re-read them. The
 * three invokable actions check their guards and start fire-and-forget coroutines. switchFlow and
 * changePasswordFlow share m_busy, which also disables canToggle, so only one of them runs at a
 * time. Each flow takes the service references before its first suspension and keeps a QPointer to
 * itself. After resuming, it reaches members only through that pointer and reports an exception in
 * a message dialog while the object still exists.
 */
#include "backup_settings.h"

#include "backup/auto_backup.h"
#include "backup_password_page.h"
#include "core/errors.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/url_launcher.h"

#include <QDir>
#include <QPointer>
#include <QUrl>

namespace quillkey {

namespace {

// A message after a flow has ended; a dialog that cannot open has nobody left to tell.
QCoro::Task<> tell(Dialogs& dialogs, QString title, QString message)
{
    // The dialog's own failure is swallowed, so a flow's final reporting step cannot throw out of
    // a task nobody awaits.
    try {
        co_await dialogs.showMessage(std::move(title), std::move(message));
    } catch (...) { }
}

} // namespace

BackupSettings::BackupSettings(Services services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    // Every AutoBackup state change re-emits changed, which notifies the five NOTIFY properties at
    // once; folderText is CONSTANT and is not re-read.
    connect(&m_services.backup, &AutoBackup::stateChanged, this, &BackupSettings::changed);
    // Until the load finishes, isLoaded is false, so canToggle stays false and subtitle shows the
    // loading text.
    m_services.backup.loadIfNeeded();
}

bool BackupSettings::isOn() const
{
    return m_services.backup.isOn();
}

bool BackupSettings::canToggle() const
{
    return m_services.backup.isLoaded() && !m_busy;
}

bool BackupSettings::failed() const
{
    // A failure recorded while backups are off is not reported, because failed also requires the
    // switch to be on.
    return isOn() && !m_services.backup.lastFailure().isEmpty();
}

QString BackupSettings::subtitle() const
{
    // The checks run in priority order: not loaded, off, last failure, last time, none yet. A
    // recorded failure hides the last backup time even when both exist.
    const AutoBackup& backup = m_services.backup;
    if (!backup.isLoaded()) {
        return QStringLiteral("正在读取备份设置…");
    }
    if (!backup.isOn()) {
        return QStringLiteral("设置备份密码后开启，每次改动都会加密保存到本机");
    }
    if (!backup.lastFailure().isEmpty()) {
        return QStringLiteral("上次备份失败：") + backup.lastFailure();
    }
    if (const auto& last = backup.lastBackupTime()) {
        return QStringLiteral("已开启 · 最近一次备份 ")
            + last->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return QStringLiteral("已开启 · 还没有备份");
}

QString BackupSettings::folderText() const
{
    const auto& folder = m_services.backup.folder();
    if (!folder) {
        return QStringLiteral("无法找到应用数据文件夹");
    }
#if !defined(Q_OS_WIN)
    // Inside the home folder, as file managers and shells write it there.
    const QString home = QDir::homePath();
    // The trailing slash keeps a sibling folder from matching. Example: with home "/home/u",
    // "/home/u/.local/share/app" becomes "~/.local/share/app" because mid drops 7 characters,
    // while "/home/uu/x" does not match.
    if (folder->startsWith(home + u'/')) {
        return u'~' + folder->mid(home.size());
    }
#endif
    // On Windows, and for any folder outside home, the full path is shown with native separators.
    return QDir::toNativeSeparators(*folder);
}

void BackupSettings::setBusy(bool busy)
{
    // Emits only on a real change; busy is part of canToggle, so this also disables and re-enables
    // the switch.
    if (busy != m_busy) {
        m_busy = busy;
        Q_EMIT changed();
    }
}

void BackupSettings::setSwitch(bool on)
{
    // A request for the state already shown, or one made while loading or during another flow,
    // starts nothing.
    if (!canToggle() || on == isOn()) {
        return;
    }
    (void)switchFlow(on);
}

void BackupSettings::changePassword()
{
    // Only offered while backups are on and no other flow holds m_busy.
    if (!canToggle() || !isOn()) {
        return;
    }
    (void)changePasswordFlow();
}

void BackupSettings::openFolder()
{
    (void)openFolderFlow();
}

QCoro::Task<> BackupSettings::askPassword(bool first)
{
    AutoBackup& backup = m_services.backup;
    // The lambda holds the AutoBackup by reference, which Services says outlives the section, so a
    // page that outlives this object can still call it.
    BackupPasswordPage::Submit submit = [&backup](QString password) { return backup.setPassword(std::move(password)); };
    std::unique_ptr<QObject> page = std::make_unique<BackupPasswordPage>(
        first ? BackupPasswordPage::Purpose::TurnOn : BackupPasswordPage::Purpose::Change, std::move(submit));
    Navigator& navigator = m_services.navigator;
    (void)co_await navigator.push(std::move(page));
}

QCoro::Task<> BackupSettings::switchFlow(bool on)
{
    // Checked again because switchFlow is public and can be awaited directly, without setSwitch's
    // canToggle guard.
    if (m_busy) {
        co_return;
    }
    setBusy(true);
    // Taken before the first co_await; after any suspension this object may be gone, so later
    // member access goes through self.
    const QPointer<BackupSettings> self(this);
    Dialogs& dialogs = m_services.dialogs;
    AutoBackup& backup = m_services.backup;
    std::exception_ptr failure;
    try {
        if (on) {
            // The page itself shows what goes wrong and stays open until a password is set.
            co_await askPassword(true);
        } else {
            const bool confirmed = co_await dialogs.confirm(QStringLiteral("关闭自动备份"),
                QStringLiteral("关闭后不再自动备份，已有的备份文件会保留。"), QStringLiteral("取消"),
                QStringLiteral("关闭"), true);
            // A confirmed turn-off is skipped if the section was destroyed while the dialog was
            // open.
            if (confirmed && !self.isNull()) {
                co_await backup.turnOff();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !self.isNull()) {
        co_await tell(dialogs, QStringLiteral("无法更改自动备份"), errorText(failure));
    }
    // setBusy(false) runs after success, a cancelled dialog or a failure alike, so the switch is
    // enabled again.
    if (!self.isNull()) {
        self->setBusy(false);
    }
}

QCoro::Task<> BackupSettings::changePasswordFlow()
{
    if (m_busy) {
        co_return;
    }
    setBusy(true);
    const QPointer<BackupSettings> self(this);
    Dialogs& dialogs = m_services.dialogs;
    std::exception_ptr failure;
    try {
        co_await askPassword(false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !self.isNull()) {
        co_await tell(dialogs, QStringLiteral("无法更改自动备份"), errorText(failure));
    }
    if (!self.isNull()) {
        self->setBusy(false);
    }
}

QCoro::Task<> BackupSettings::openFolderFlow()
{
    const QPointer<BackupSettings> self(this);
    Dialogs& dialogs = m_services.dialogs;
    UrlLauncher& urls = m_services.urls;
    const std::optional<QString> folder = m_services.backup.folder();
    std::exception_ptr failure;
    try {
        if (!folder) {
            // A missing folder becomes a StateError so it reaches the same reporting path as a
            // failed mkpath or launcher error.
            throw StateError(QStringLiteral("无法找到应用数据文件夹。"));
        }
        // The folder exists from the first backup on; before that it is made empty, to be shown.
        if (!QDir().mkpath(*folder)) {
            throw StateError(QStringLiteral("无法创建文件夹 ") + QDir::toNativeSeparators(*folder));
        }
        // The path goes to the launcher as a file URL made by QUrl::fromLocalFile; this flow sets
        // no busy flag, so it may run twice at once.
        co_await urls.open(QUrl::fromLocalFile(*folder));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !self.isNull()) {
        co_await tell(dialogs, QStringLiteral("无法打开备份文件夹"), errorText(failure));
    }
}

} // namespace quillkey
