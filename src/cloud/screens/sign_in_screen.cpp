/*
 * Runs the sign-in page and the ways out of it: signInFlow logs in and stores the session, falling
 * back to a pushed VerificationScreen when the failure carries a verification challenge.
 * registrationFlow and passwordResetFlow push their screens and wait for them; a completed
 * registration closes this screen signed in, while the reset's result is ignored so the user signs
 * in here afterwards. Each flow returns at once while busy() holds, and each re-checks a QPointer
 * after every wait before touching the screen.
 */
#include "sign_in_screen.h"

#include "cloud/auth_service.h"
#include "core/errors.h"
#include "password_reset_screen.h"
#include "platform/navigator.h"
#include "registration_screen.h"
#include "verification_screen.h"

#include <QPointer>

namespace quillkey {

SignInScreen::SignInScreen(AuthScreenServices services, QObject* parent)
    : AuthPage(std::move(services), parent)
{ }

void SignInScreen::setEmail(const QString& email)
{
    if (email != m_email) {
        m_email = email;
        Q_EMIT emailChanged();
    }
}

void SignInScreen::setPassword(const QString& password)
{
    if (password != m_password) {
        m_password = password;
        Q_EMIT passwordChanged();
    }
}

void SignInScreen::signIn()
{
    (void)signInFlow();
}

QCoro::Task<> SignInScreen::signInFlow()
{
    if (busy()) {
        co_return;
    }
    const QString email = m_email.trimmed();
    // The password is used exactly as typed, without trimming.
    const QString password = m_password;
    // No length check here: an old account may have a shorter password.
    if (email.isEmpty() || password.isEmpty()) {
        setError(QStringLiteral("请输入邮箱和密码"));
        co_return;
    }
    setBusy(true);
    setError({});

    // Only locals after a wait: the screen may be gone by then.
    const AuthScreenServices services = m_services;
    const QPointer<SignInScreen> self(this);
    std::exception_ptr failure;
    std::optional<AuthSession> session;
    try {
        session = co_await services.auth.login(email, password);
    } catch (...) {
        failure = std::current_exception();
    }
    // The user left while the request ran: the answer belongs to nobody now. Storing it could put
    // this account's token under whichever account was signed in since.
    if (self.isNull()) {
        co_return;
    }
    // No session with no failure goes on to the challenge check below and ends with nothing shown.
    if (session) {
        QString signedIn;
        try {
            signedIn = co_await AuthService::completeSignIn(services.store, *session, services.reporter);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self.isNull()) {
            co_return;
        }
        if (!failure) {
            setBusy(false);
            closeSignedIn(signedIn);
            co_return;
        }
    }

    // A failure that carries a verification challenge opens the verification screen with the typed
    // address and password.
    if (const auto challenge = auth_screens::verificationOf(failure, email)) {
        PageResult result;
        try {
            result = co_await services.navigator.push(
                std::make_unique<VerificationScreen>(services, *challenge, password));
        } catch (...) {
            // If push itself threw, failure now holds that error instead of the challenge, so the
            // check below keeps it and it is shown.
            failure = std::current_exception();
            result = {};
        }
        if (self.isNull()) {
            co_return;
        }
        // A completed verification already stored the session, so this screen only closes with the
        // address it reports.
        if (result.completed) {
            setBusy(false);
            closeSignedIn(result.text);
            co_return;
        }
        if (auth_screens::verificationOf(failure)) {
            // Back from the verification screen: nothing to show.
            failure = nullptr;
        }
    }
    if (failure) {
        setError(errorText(failure));
    }
    setBusy(false);
}

void SignInScreen::openRegistration()
{
    (void)registrationFlow();
}

// Busy is not set while the registration screen is open; the pushed screen runs its own requests.
QCoro::Task<> SignInScreen::registrationFlow()
{
    if (busy()) {
        co_return;
    }
    const AuthScreenServices services = m_services;
    const QPointer<SignInScreen> self(this);
    PageResult result;
    try {
        result = co_await services.navigator.push(std::make_unique<RegistrationScreen>(services));
    } catch (...) {
        // A push failure is shown only if this screen still exists.
        if (!self.isNull()) {
            setError(errorText(std::current_exception()));
        }
        co_return;
    }
    // A result that is not completed means the user backed out of registration, and this screen
    // stays open.
    if (!self.isNull() && result.completed) {
        closeSignedIn(result.text);
    }
}

void SignInScreen::openPasswordReset()
{
    (void)passwordResetFlow();
}

QCoro::Task<> SignInScreen::passwordResetFlow()
{
    if (busy()) {
        co_return;
    }
    const AuthScreenServices services = m_services;
    const QPointer<SignInScreen> self(this);
    try {
        // Whatever the reset ends with, the user signs in here afterwards.
        (void)co_await services.navigator.push(std::make_unique<PasswordResetScreen>(services, m_email.trimmed()));
    } catch (...) {
        if (!self.isNull()) {
            setError(errorText(std::current_exception()));
        }
    }
}

} // namespace quillkey
