/*
 * Runs the password-reset page: sendCodeFlow checks the e-mail, asks the auth service to mail a
 * code and then starts a send cooldown, and resetFlow checks e-mail, code and new password, sends
 * them, shows an alert and closes completed. The cooldown keeps a deadline in milliseconds from
 * the services' clock plus a whole-second remainder that the send button shows. A one-second
 * timer, and the app returning to the foreground, call tick, which recomputes the remainder and
 * stops the timer at zero. Both flows return at once while busy() holds and set it before waiting,
 * so their requests do not overlap.
 */
#include "password_reset_screen.h"

#include "cloud/auth_service.h"
#include "core/errors.h"
#include "platform/dialogs.h"

#include <QGuiApplication>
#include <QPointer>

namespace quillkey {

namespace {

// Longest wait the send button shows.
constexpr int kCooldownLimit = 86400;
// The service sends at most one code a minute.
constexpr int kSendInterval = 60;

} // namespace

PasswordResetScreen::PasswordResetScreen(AuthScreenServices services, QString initialEmail, QObject* parent)
    : AuthPage(std::move(services), parent)
    , m_email(std::move(initialEmail))
{
    // canSend and resetBusy read busy(), so forwarding busyChanged to displayChanged keeps those
    // properties current.
    connect(this, &AuthPage::busyChanged, this, &PasswordResetScreen::displayChanged);
    // Both end with the screen: the timer is a member, the connection dies with its receiver.
    m_ticker.setParent(this);
    // Only startCooldown starts the timer; tick stops it again when the cooldown reaches zero.
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &PasswordResetScreen::tick);
    // qobject_cast yields null when the application object is not a QGuiApplication, and the
    // screen then simply gets no foreground hook.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &PasswordResetScreen::onLifecycleChanged);
    }
}

void PasswordResetScreen::setEmail(const QString& email)
{
    if (email != m_email) {
        m_email = email;
        Q_EMIT emailChanged();
    }
}

void PasswordResetScreen::setCode(const QString& code)
{
    // If the field holds "12" and "12a" is typed, accepted is "12", equal to m_code but not to the
    // input, so the else branch still emits to put "12" back.
    const QString accepted = auth_screens::codeInput(code);
    if (accepted != m_code) {
        m_code = accepted;
        Q_EMIT codeChanged();
    } else if (accepted != code) {
        // The field shows what was refused until it hears back.
        Q_EMIT codeChanged();
    }
}

void PasswordResetScreen::setNewPassword(const QString& newPassword)
{
    if (newPassword != m_newPassword) {
        m_newPassword = newPassword;
        Q_EMIT newPasswordChanged();
    }
}

QString PasswordResetScreen::sendLabel() const
{
    // Sending outranks the cooldown; a 42-second cooldown after a normal send reads "重新发送（42 秒）".
    if (m_sending) {
        return QStringLiteral("正在发送…");
    }
    if (m_cooldownRemaining < 1) {
        return QStringLiteral("发送验证码");
    }
    return (m_rateLimited ? QStringLiteral("稍后重试") : QStringLiteral("重新发送"))
        + QStringLiteral("（%1 秒）").arg(m_cooldownRemaining);
}

void PasswordResetScreen::setSending(bool sending)
{
    if (sending != m_sending) {
        m_sending = sending;
        Q_EMIT displayChanged();
    }
}

void PasswordResetScreen::setInfo(const QString& info)
{
    // QString treats null and empty as equal, yet hasInfo tests isNull, so the extra check makes a
    // switch between them still notify.
    if (info != m_info || info.isNull() != m_info.isNull()) {
        m_info = info;
        Q_EMIT infoChanged();
    }
}

void PasswordResetScreen::startCooldown(int seconds, bool rateLimited)
{
    // The deadline uses the unclamped seconds; the qint64 cast keeps the multiplication by 1000
    // from overflowing int. With the clock at 1,000,000 and 90 seconds, the deadline is 1,090,000
    // and the remainder 90.
    m_cooldownDeadline = m_services.clock() + qint64(seconds) * 1000;
    m_cooldownRemaining = qBound(0, seconds, kCooldownLimit);
    m_rateLimited = rateLimited;
    m_ticker.start();
    Q_EMIT displayChanged();
}

void PasswordResetScreen::tick()
{
    // No deadline means no cooldown is running, and the remainder stays where it is.
    if (!m_cooldownDeadline) {
        return;
    }
    const int remaining = auth_screens::secondsUntil(*m_cooldownDeadline, m_services.clock(), kCooldownLimit);
    // The timer fires every second, but displayChanged is emitted only when the whole-second value
    // actually moves.
    if (remaining == m_cooldownRemaining) {
        return;
    }
    m_cooldownRemaining = remaining;
    // At zero the cooldown ends completely: the timer stops, the deadline is dropped and the label
    // loses its rate-limit wording.
    if (remaining == 0) {
        m_ticker.stop();
        m_cooldownDeadline.reset();
        m_rateLimited = false;
    }
    Q_EMIT displayChanged();
}

void PasswordResetScreen::onLifecycleChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        tick();
    }
}

void PasswordResetScreen::sendCode()
{
    (void)sendCodeFlow();
}

QCoro::Task<> PasswordResetScreen::sendCodeFlow()
{
    // Re-reading the clock first lets a cooldown that ran out while the timer lagged no longer
    // block this press.
    tick();
    if (busy() || m_cooldownRemaining >= 1) {
        co_return;
    }
    // Leading and trailing spaces are ignored; the stored field keeps them.
    const QString email = m_email.trimmed();
    if (email.isEmpty()) {
        setError(QStringLiteral("请先输入邮箱"));
        co_return;
    }
    if (!auth_screens::looksLikeEmail(email)) {
        setError(QStringLiteral("请输入完整、有效的邮箱地址"));
        co_return;
    }
    // Both setters emit displayChanged, so the label switches to "正在发送…" and the button disables
    // before the request starts.
    setSending(true);
    setBusy(true);
    setError({});
    setInfo({});

    // Only locals after a wait: the screen may be gone by then.
    const AuthScreenServices services = m_services;
    const QPointer<PasswordResetScreen> self(this);
    std::exception_ptr failure;
    try {
        // The answer's own text is not shown: the banner always says the same, whoever asked.
        (void)co_await services.auth.forgotPassword(email);
    } catch (...) {
        failure = std::current_exception();
    }
    // The screen was destroyed during the wait; no member may be touched.
    if (self.isNull()) {
        co_return;
    }
    if (!failure) {
        // A successful send always waits kSendInterval seconds before the next one and is not
        // marked as rate-limited.
        startCooldown(kSendInterval, false);
        setInfo(QStringLiteral(
            "如果该邮箱已注册并完成验证，您会收到重置邮件。请查看收件箱或垃圾邮件，使用最新一封邮件中的验证码。"));
    } else if (const int wait = auth_screens::retryAfterOf(failure); wait > 0) {
        // A failure that carries a positive retry-after becomes a rate-limited cooldown, e.g. 120
        // shows "稍后重试（120 秒）"; zero or less falls to the plain error text.
        startCooldown(wait, true);
        setError(QStringLiteral("发送请求过于频繁，请在倒计时结束后重试。"));
    } else {
        setError(errorText(failure));
    }
    // Both flags are cleared on every path that reaches here, success or failure.
    setBusy(false);
    setSending(false);
}

void PasswordResetScreen::resetPassword()
{
    (void)resetFlow();
}

QCoro::Task<> PasswordResetScreen::resetFlow()
{
    if (busy()) {
        co_return;
    }
    const QString email = m_email.trimmed();
    const QString code = m_code.trimmed();
    // The password is used as typed, so spaces count towards the minimum length.
    const QString newPassword = m_newPassword;
    // The e-mail pattern is not checked here: the service knows the address or refuses the code.
    if (email.isEmpty() || code.isEmpty() || newPassword.isEmpty()) {
        setError(QStringLiteral("请填写邮箱、验证码和新密码"));
        co_return;
    }
    if (!auth_screens::isSixDigitCode(code)) {
        setError(QStringLiteral("请输入邮件中的六位验证码"));
        co_return;
    }
    if (newPassword.size() < auth_screens::kMinimumPasswordLength) {
        setError(QStringLiteral("密码至少 8 位"));
        co_return;
    }
    setBusy(true);
    setError({});
    setInfo({});

    const AuthScreenServices services = m_services;
    const QPointer<PasswordResetScreen> self(this);
    std::exception_ptr failure;
    try {
        co_await services.auth.resetPassword(email, newPassword, code);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self.isNull()) {
        co_return;
    }
    // On failure the screen stays open with all fields kept for another try.
    if (failure) {
        setError(errorText(failure));
        setBusy(false);
        co_return;
    }
    try {
        // The alert is awaited, so the screen closes only after the user dismisses it.
        co_await services.dialogs.alert(QStringLiteral("密码已更新"), QStringLiteral("密码重置成功，请使用新密码登录"));
    } catch (...) {
        // The password is reset whether or not the alert could be shown.
    }
    // The alert wait is a second suspension, so the screen may be gone again.
    if (self.isNull()) {
        co_return;
    }
    setBusy(false);
    Q_EMIT closeRequested(PageResult {.completed = true});
}

} // namespace quillkey
