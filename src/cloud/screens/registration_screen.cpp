/*
 * Runs account registration: registerFlow checks the fields locally, calls the auth service, and
 * turns the answer into either an immediate sign-in or a pushed VerificationScreen. A failure may
 * still carry a verification challenge for the address, and it is then handled like an answer that
 * asked for verification. The screen closes signed in when completeSignIn stores a session or the
 * verification screen completes; otherwise any failure left over is shown and busy cleared.
 */
#include "registration_screen.h"

#include "cloud/auth_service.h"
#include "core/errors.h"
#include "platform/navigator.h"
#include "verification_screen.h"

#include <QPointer>

namespace quillkey {

RegistrationScreen::RegistrationScreen(AuthScreenServices services, QObject* parent)
    : AuthPage(std::move(services), parent)
{ }

void RegistrationScreen::setEmail(const QString& email)
{
    if (email != m_email) {
        m_email = email;
        Q_EMIT emailChanged();
    }
}

void RegistrationScreen::setPassword(const QString& password)
{
    if (password != m_password) {
        m_password = password;
        Q_EMIT passwordChanged();
    }
}

void RegistrationScreen::setConfirmation(const QString& confirmation)
{
    if (confirmation != m_confirmation) {
        m_confirmation = confirmation;
        Q_EMIT confirmationChanged();
    }
}

void RegistrationScreen::registerAccount()
{
    (void)registerFlow();
}

QCoro::Task<> RegistrationScreen::registerFlow()
{
    if (busy()) {
        co_return;
    }
    const QString email = m_email.trimmed();
    // The password is not trimmed; the same untrimmed text is compared with the confirmation and
    // later passed to the verification screen.
    const QString password = m_password;
    if (email.isEmpty() || password.isEmpty()) {
        setError(QStringLiteral("请输入邮箱和密码"));
        co_return;
    }
    if (password.size() < auth_screens::kMinimumPasswordLength) {
        setError(QStringLiteral("密码至少 8 位"));
        co_return;
    }
    if (password != m_confirmation) {
        setError(QStringLiteral("两次密码不一致"));
        co_return;
    }
    setBusy(true);
    setError({});

    // Only locals after a wait: the screen may be gone by then.
    const AuthScreenServices services = m_services;
    const QPointer<RegistrationScreen> self(this);
    std::exception_ptr failure;
    std::optional<VerificationChallenge> challenge;
    try {
        challenge = co_await services.auth.registerAccount(email, password);
    } catch (...) {
        failure = std::current_exception();
        // If the failure yields a challenge, the flow below treats it as the service's answer.
        challenge = auth_screens::verificationOf(failure, email);
    }
    if (self.isNull()) {
        co_return;
    }

    // A challenge with a session means the account needs no verification step; only storing the
    // session remains.
    if (challenge && challenge->session) {
        // The service signed the user in at once.
        failure = nullptr;
        QString signedIn;
        try {
            signedIn = co_await AuthService::completeSignIn(services.store, *challenge->session, services.reporter);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self.isNull()) {
            co_return;
        }
        // If storing failed, control falls through to show that error and stay on this screen.
        if (!failure) {
            setBusy(false);
            closeSignedIn(signedIn);
            co_return;
        }
    } else if (challenge) {
        failure = nullptr;
        PageResult result;
        try {
            // The push waits until the verification screen closes; it is given the typed password
            // so it can verify and resend.
            result = co_await services.navigator.push(
                std::make_unique<VerificationScreen>(services, *challenge, password));
        } catch (...) {
            failure = std::current_exception();
            result = {};
        }
        if (self.isNull()) {
            co_return;
        }
        // A result that is not completed means the user went back; with no failure, busy is simply
        // cleared without an error.
        if (result.completed) {
            setBusy(false);
            closeSignedIn(result.text);
            co_return;
        }
    }
    if (failure) {
        setError(errorText(failure));
    }
    setBusy(false);
}

} // namespace quillkey
