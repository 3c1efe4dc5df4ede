/*
 * Changes the signed-in user's password: the fields are checked locally, the stored access token
 * is read, and the service is asked to change it; success shows an alert and then requests
 * closing.
 */
#include "change_password_screen.h"

#include "cloud/auth_service.h"
#include "core/errors.h"
#include "platform/dialogs.h"

#include <QPointer>

namespace quillkey {

ChangePasswordScreen::ChangePasswordScreen(AuthScreenServices services, QObject* parent)
    : AuthPage(std::move(services), parent)
{ }

void ChangePasswordScreen::setCurrentPassword(const QString& password)
{
    if (password != m_currentPassword) {
        m_currentPassword = password;
        Q_EMIT currentPasswordChanged();
    }
}

void ChangePasswordScreen::setNewPassword(const QString& password)
{
    if (password != m_newPassword) {
        m_newPassword = password;
        Q_EMIT newPasswordChanged();
    }
}

void ChangePasswordScreen::save()
{
    (void)saveFlow();
}

QCoro::Task<> ChangePasswordScreen::saveFlow()
{
    // One save at a time: a second call while busy does nothing.
    if (busy()) {
        co_return;
    }
    // Copied before any wait, so edits made meanwhile do not change what is sent.
    const QString current = m_currentPassword;
    const QString next = m_newPassword;
    if (current.isEmpty() || next.isEmpty()) {
        setError(QStringLiteral("请填写两个密码字段。"));
        co_return;
    }
    if (next.size() < auth_screens::kMinimumPasswordLength) {
        setError(QStringLiteral("密码至少 8 位"));
        co_return;
    }
    setBusy(true);
    setError({});

    // Only locals after a wait: the screen may be gone by then.
    const AuthScreenServices services = m_services;
    // Tells after each wait whether the screen still exists; if not, nothing more is touched, busy
    // included.
    const QPointer<ChangePasswordScreen> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<QString> token = co_await AuthService::readAccessToken(services.store);
        if (!token || token->isEmpty()) {
            throw StateError(QStringLiteral("当前未登录。"));
        }
        // Any failure here, including the missing-token StateError, is kept and shown as the error
        // text below, with busy reset.
        co_await services.auth.changePassword(*token, next, current);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self.isNull()) {
        co_return;
    }
    if (failure) {
        setError(errorText(failure));
        setBusy(false);
        co_return;
    }
    try {
        co_await services.dialogs.alert(QStringLiteral("密码已更新"), QStringLiteral("你的账号密码已经修改成功。"));
    } catch (...) {
        // The password is changed whether or not the alert could be shown.
    }
    if (self.isNull()) {
        co_return;
    }
    // busy stays set through the alert, so save cannot run again until the alert is done.
    setBusy(false);
    Q_EMIT closeRequested(PageResult {.completed = true});
}

} // namespace quillkey
