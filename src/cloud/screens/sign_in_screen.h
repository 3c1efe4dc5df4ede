#pragma once

#include "auth_page.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// "登录": e-mail and password, with the ways to a new account and to a password reset. Closes with
// the signed-in address, whichever screen of the flow ended in the sign-in; going back closes with
// nothing. While a sign-in request runs, back and both links are refused, and an answer that arrives
// after the screen is gone is dropped, never stored.
class SignInScreen : public quillkey::AuthPage
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the settings screen")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool canLeave READ canLeave NOTIFY busyChanged)

public:
    explicit SignInScreen(AuthScreenServices services, QObject* parent = nullptr);

    [[nodiscard]] const QString& email() const { return m_email; }
    void setEmail(const QString& email);
    [[nodiscard]] const QString& password() const { return m_password; }
    void setPassword(const QString& password);
    // Back and the links: refused while a sign-in request runs.
    [[nodiscard]] bool canLeave() const { return !busy(); }

    // "登录" and the password field's done action.
    Q_INVOKABLE void signIn();
    // "创建账号".
    Q_INVOKABLE void openRegistration();
    // "忘记密码？".
    Q_INVOKABLE void openPasswordReset();
    // The same flows for callers that wait for them; nothing throws.
    QCoro::Task<> signInFlow();
    QCoro::Task<> registrationFlow();
    QCoro::Task<> passwordResetFlow();

Q_SIGNALS:
    void emailChanged();
    void passwordChanged();

private:
    QString m_email;
    QString m_password;
};

} // namespace quillkey
