#pragma once

#include "auth_page.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// "注册": a new account, then the e-mail verification (or a sign-in at once when the service
// allows it). Closes with the signed-in address; going back closes with nothing. An answer that
// arrives after the screen is gone stores nothing.
class RegistrationScreen : public quillkey::AuthPage
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the sign-in screen")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)

public:
    explicit RegistrationScreen(AuthScreenServices services, QObject* parent = nullptr);

    [[nodiscard]] const QString& email() const { return m_email; }
    void setEmail(const QString& email);
    [[nodiscard]] const QString& password() const { return m_password; }
    void setPassword(const QString& password);
    [[nodiscard]] const QString& confirmation() const { return m_confirmation; }
    void setConfirmation(const QString& confirmation);

    // "注册并登录" and the confirmation field's done action.
    Q_INVOKABLE void registerAccount();
    // The same flow for callers that wait for it; nothing throws.
    QCoro::Task<> registerFlow();

Q_SIGNALS:
    void emailChanged();
    void passwordChanged();
    void confirmationChanged();

private:
    QString m_email;
    QString m_password;
    QString m_confirmation;
};

} // namespace quillkey
