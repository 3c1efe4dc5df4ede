/*
 * Drives the backup password page. The read-only texts pick their wording by purpose, and the
 * setters change a field and notify QML only when the value really changed. confirmFlow checks the
 * entry and runs the Submit flow, then either shows its error or clears the fields and asks to
 * close. Password and repeat share passwordChanged; busy and error share stateChanged, which
 * hasError follows.
 */
#include "backup_password_page.h"

#include "backup/backup_crypto.h"
#include "core/errors.h"

#include <QPointer>

namespace quillkey {

BackupPasswordPage::BackupPasswordPage(Purpose purpose, Submit submit, QObject* parent)
    : PageController(parent)
    , m_purpose(purpose)
    , m_submit(std::move(submit))
{ }

QString BackupPasswordPage::title() const
{
    switch (m_purpose) {
    case Purpose::TurnOn:
        return QStringLiteral("自动备份");
    case Purpose::Change:
        return QStringLiteral("修改备份密码");
    case Purpose::Unlock:
        // Unlock, and any value not listed, break out to the restore wording after the switch.
        break;
    }
    return QStringLiteral("从备份恢复");
}

QString BackupPasswordPage::introTitle() const
{
    switch (m_purpose) {
    case Purpose::TurnOn:
        return QStringLiteral("设置备份密码");
    case Purpose::Change:
        return QStringLiteral("设置新的备份密码");
    case Purpose::Unlock:
        break;
    }
    return QStringLiteral("输入备份密码");
}

QString BackupPasswordPage::introText() const
{
    switch (m_purpose) {
    case Purpose::TurnOn:
        return QStringLiteral(
            "每次改动后，保险库会用这个密码加密保存到本机。忘记密码就无法恢复备份，请把它记在安全的地方。");
    case Purpose::Change:
        return QStringLiteral("之后的备份使用新密码加密；已有的备份仍需用当时的密码恢复。");
    case Purpose::Unlock:
        break;
    }
    return QStringLiteral("输入创建这个备份时使用的备份密码，其中的账户会导入当前保险库，已有的账户会跳过。");
}

QString BackupPasswordPage::actionText() const
{
    switch (m_purpose) {
    case Purpose::TurnOn:
        return QStringLiteral("开启自动备份");
    case Purpose::Change:
        return QStringLiteral("保存新密码");
    case Purpose::Unlock:
        break;
    }
    return QStringLiteral("恢复");
}

void BackupPasswordPage::setPassword(const QString& password)
{
    if (password != m_password) {
        m_password = password;
        Q_EMIT passwordChanged();
    }
}

void BackupPasswordPage::setRepeated(const QString& repeated)
{
    if (repeated != m_repeated) {
        m_repeated = repeated;
        Q_EMIT passwordChanged();
    }
}

void BackupPasswordPage::setBusy(bool busy)
{
    if (busy != m_busy) {
        m_busy = busy;
        Q_EMIT stateChanged();
    }
}

void BackupPasswordPage::setError(const QString& error)
{
    if (error != m_error) {
        m_error = error;
        Q_EMIT stateChanged();
    }
}

// The task is started and dropped; confirmFlow handles the flow's errors itself.
void BackupPasswordPage::confirm()
{
    (void)confirmFlow();
}

QCoro::Task<> BackupPasswordPage::confirmFlow()
{
    // A second press while a submission runs is ignored.
    if (m_busy) {
        co_return;
    }
    const QString password = m_password;
    // A restore accepts any non-empty password. A new one must pass checkNewPassword, and its
    // message, if any, is shown instead of submitting.
    if (m_purpose == Purpose::Unlock) {
        if (password.isEmpty()) {
            setError(BackupCrypto::kNoPassword);
            co_return;
        }
    } else if (const auto problem = BackupKey::checkNewPassword(password, m_repeated)) {
        setError(*problem);
        co_return;
    }
    setBusy(true);
    setError({});

    // The page may be destroyed while the flow awaits. For that reason the password and Submit are
    // copied first, and the QPointer tells afterwards whether the page still exists.
    const QPointer<BackupPasswordPage> self(this);
    const Submit submit = m_submit;
    std::exception_ptr failure;
    try {
        QCoro::Task<> submitting = submit(password);
        co_await std::move(submitting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A destroyed page is left alone, and the flow's outcome is dropped.
    if (self.isNull()) {
        co_return;
    }
    setBusy(false);
    if (failure) {
        setError(errorText(failure));
        co_return;
    }
    // Nothing of the password stays on a page that may linger in memory.
    setPassword({});
    setRepeated({});
    Q_EMIT closeRequested(PageResult {.completed = true});
}

} // namespace quillkey
