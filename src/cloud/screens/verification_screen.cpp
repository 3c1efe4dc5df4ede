/*
 * Runs the e-mail verification page: verifyFlow sends the typed code for a session and stores it,
 * and resendFlow asks for a new code and applies the returned challenge. A resend countdown and an
 * expiry countdown each keep a millisecond deadline from the services' clock and a whole-second
 * remainder, which tick refreshes every second and on return to the foreground. A session from an
 * accepted code is kept in m_pendingSession until it is stored, so a failed store is retried on
 * the next press without sending the code again. displayChanged is raised for every input of the
 * derived labels and flags.
 */
#include "verification_screen.h"

#include "cloud/auth_service.h"
#include "core/errors.h"

#include <QGuiApplication>
#include <QPointer>

namespace quillkey {

namespace {

// Longest wait either countdown shows.
constexpr int kCountdownLimit = 3600;

} // namespace

VerificationScreen::VerificationScreen(
    AuthScreenServices services, VerificationChallenge challenge, QString password, QObject* parent)
    : AuthPage(std::move(services), parent)
    , m_challenge(std::move(challenge))
    , m_password(std::move(password))
{
    // The countdowns and message start from the challenge handed over by the opening screen.
    applyChallenge(m_challenge);
    // Every input of the derived texts and flags.
    connect(this, &AuthPage::busyChanged, this, &VerificationScreen::displayChanged);
    connect(this, &VerificationScreen::resendingChanged, this, &VerificationScreen::displayChanged);
    connect(this, &VerificationScreen::pendingSessionChanged, this, &VerificationScreen::displayChanged);
    connect(this, &VerificationScreen::infoChanged, this, &VerificationScreen::displayChanged);

    // Both end with the screen: the timer is a member, the connection dies with its receiver.
    m_ticker.setParent(this);
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &VerificationScreen::tick);
    // Unlike the reset screen, this timer runs for the screen's whole life, since the expiry
    // countdown always matters.
    m_ticker.start();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &VerificationScreen::onLifecycleChanged);
    }
}

void VerificationScreen::setCode(const QString& code)
{
    const QString accepted = auth_screens::codeInput(code);
    if (accepted != m_code) {
        m_code = accepted;
        Q_EMIT codeChanged();
    } else if (accepted != code) {
        // The field shows what was refused until it hears back.
        Q_EMIT codeChanged();
    }
}

bool VerificationScreen::showInfo() const
{
    // The message is hidden once a sent code has expired; before any code is sent it is shown
    // whenever set.
    return !m_info.isNull() && (!m_codeSent || m_expiresRemaining > 0);
}

QString VerificationScreen::statusText() const
{
    if (!m_codeSent) {
        return QStringLiteral("邮箱尚未验证，请点击下方按钮发送验证码。");
    }
    if (m_expiresRemaining < 1) {
        return QStringLiteral("验证码已过期，请重新发送。");
    }
    // With 125 seconds left this reads "验证码剩余 2 分 05 秒有效…": the seconds are padded to two digits.
    return QStringLiteral("验证码剩余 %1 分 %2 秒有效，验证后自动登录。")
        .arg(m_expiresRemaining / 60)
        .arg(m_expiresRemaining % 60, 2, 10, QLatin1Char('0'));
}

QString VerificationScreen::resendLabel() const
{
    if (m_resending) {
        return QStringLiteral("正在发送…");
    }
    if (m_resendRemaining < 1) {
        return QStringLiteral("重新发送验证码");
    }
    return QStringLiteral("重新发送（%1 秒）").arg(m_resendRemaining);
}

bool VerificationScreen::canResend() const
{
    // A kept session means the code was already accepted, so requesting a new one is refused.
    return !busy() && m_resendRemaining < 1 && !m_pendingSession;
}

QString VerificationScreen::verifyLabel() const
{
    return m_pendingSession ? QStringLiteral("重试保存登录状态") : QStringLiteral("验证并登录");
}

void VerificationScreen::applyChallenge(const VerificationChallenge& challenge)
{
    const qint64 now = m_services.clock();
    // Deadlines use the unclamped seconds, while the shown remainders are clamped to
    // 0..kCountdownLimit; with the clock at 0 and expiresInSeconds 600, the deadline is 600,000
    // and the remainder 600.
    m_resendDeadline = now + qint64(challenge.resendAfterSeconds) * 1000;
    m_expiresDeadline = now + qint64(challenge.expiresInSeconds) * 1000;
    m_codeSent = challenge.codeSent;
    m_resendRemaining = qBound(0, challenge.resendAfterSeconds, kCountdownLimit);
    m_expiresRemaining = qBound(0, challenge.expiresInSeconds, kCountdownLimit);
    setInfo(challenge.message);
    Q_EMIT displayChanged();
}

void VerificationScreen::tick()
{
    const qint64 now = m_services.clock();
    const int resend = auth_screens::secondsUntil(m_resendDeadline, now, kCountdownLimit);
    const int expires = auth_screens::secondsUntil(m_expiresDeadline, now, kCountdownLimit);
    // Both remainders are recomputed together and a single displayChanged covers either one
    // moving.
    if (resend != m_resendRemaining || expires != m_expiresRemaining) {
        m_resendRemaining = resend;
        m_expiresRemaining = expires;
        Q_EMIT displayChanged();
    }
}

void VerificationScreen::onLifecycleChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        tick();
    }
}

void VerificationScreen::setResending(bool resending)
{
    if (resending != m_resending) {
        m_resending = resending;
        Q_EMIT resendingChanged();
    }
}

void VerificationScreen::setInfo(const QString& info)
{
    if (info != m_info || info.isNull() != m_info.isNull()) {
        m_info = info;
        Q_EMIT infoChanged();
    }
}

void VerificationScreen::showFailure(const std::exception_ptr& failure)
{
    setError(errorText(failure));
    // Only a positive retry-after moves the resend deadline; the expiry deadline is left alone.
    // qMin suffices because wait is already positive.
    if (const int wait = auth_screens::retryAfterOf(failure); wait > 0) {
        m_resendDeadline = m_services.clock() + qint64(wait) * 1000;
        m_resendRemaining = qMin(wait, kCountdownLimit);
        Q_EMIT displayChanged();
    }
}

void VerificationScreen::verify()
{
    (void)verifyFlow();
}

QCoro::Task<> VerificationScreen::verifyFlow()
{
    if (busy()) {
        co_return;
    }
    const QString code = m_code.trimmed();
    if (!auth_screens::isSixDigitCode(code)) {
        setError(QStringLiteral("请输入邮件中的六位验证码"));
        co_return;
    }
    setBusy(true);
    setError({});

    // Only locals after a wait: the screen may be gone by then.
    const AuthScreenServices services = m_services;
    const QPointer<VerificationScreen> self(this);
    std::exception_ptr failure;
    // With a kept session the code is not sent again; the flow goes straight to storing it.
    if (!m_pendingSession) {
        try {
            const AuthSession session = co_await services.auth.verifyEmail(m_challenge.email, m_password, code);
            if (!self.isNull()) {
                m_pendingSession = session;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // A session whose screen has closed is never stored: nobody asked for it any more.
        if (self.isNull()) {
            co_return;
        }
        if (m_pendingSession) {
            Q_EMIT pendingSessionChanged();
        }
    }
    // Reaching here without a failure means m_pendingSession now holds a session, new or kept.
    if (!failure) {
        QString email;
        try {
            email = co_await AuthService::completeSignIn(services.store, *m_pendingSession, services.reporter);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self.isNull()) {
            co_return;
        }
        if (!failure) {
            setBusy(false);
            closeSignedIn(email);
            co_return;
        }
    }
    // If only the store failed, the session stays kept, so the button reads "重试保存登录状态" and the
    // next press retries the store alone.
    showFailure(failure);
    setBusy(false);
    setResending(false);
}

void VerificationScreen::resend()
{
    (void)resendFlow();
}

QCoro::Task<> VerificationScreen::resendFlow()
{
    // The same conditions as canResend, checked again because the flow can be called directly.
    if (busy() || m_resendRemaining >= 1 || m_pendingSession) {
        co_return;
    }
    setBusy(true);
    setResending(true);
    setError({});
    setInfo({});

    const AuthScreenServices services = m_services;
    const QPointer<VerificationScreen> self(this);
    std::exception_ptr failure;
    std::optional<VerificationChallenge> challenge;
    try {
        // The resend uses the same address and password as the original challenge.
        challenge = co_await services.auth.resendVerification(m_challenge.email, m_password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self.isNull()) {
        co_return;
    }
    if (challenge) {
        // The new challenge resets both deadlines, the sent flag and the message; the old code is
        // cleared because it no longer applies.
        applyChallenge(*challenge);
        setCode({});
    } else {
        // A failure may carry a retry-after, which showFailure turns into a resend wait.
        showFailure(failure);
    }
    setBusy(false);
    setResending(false);
}

} // namespace quillkey
