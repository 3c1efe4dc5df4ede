#pragma once

#include "auth_page.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillkey {

// "找回密码": a reset code by e-mail, then a new password with it. After a code was sent, and after
// the service said to wait (429), the send button counts down from a deadline read against the
// clock. Closes (completed) once the new password is set; going back closes with nothing.
class PasswordResetScreen : public quillkey::AuthPage
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the sign-in screen")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(bool hasInfo READ hasInfo NOTIFY infoChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY displayChanged)
    Q_PROPERTY(bool rateLimited READ rateLimited NOTIFY displayChanged)
    Q_PROPERTY(int cooldownRemaining READ cooldownRemaining NOTIFY displayChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY displayChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY displayChanged)
    Q_PROPERTY(bool resetBusy READ resetBusy NOTIFY displayChanged)

public:
    PasswordResetScreen(AuthScreenServices services, QString initialEmail, QObject* parent = nullptr);

    [[nodiscard]] const QString& email() const { return m_email; }
    void setEmail(const QString& email);
    [[nodiscard]] const QString& code() const { return m_code; }
    // Keeps digits only, at most six.
    void setCode(const QString& code);
    [[nodiscard]] const QString& newPassword() const { return m_newPassword; }
    void setNewPassword(const QString& newPassword);
    [[nodiscard]] const QString& info() const { return m_info; }
    [[nodiscard]] bool hasInfo() const { return !m_info.isNull(); }
    [[nodiscard]] bool sending() const { return m_sending; }
    [[nodiscard]] bool rateLimited() const { return m_rateLimited; }
    [[nodiscard]] int cooldownRemaining() const { return m_cooldownRemaining; }
    [[nodiscard]] QString sendLabel() const;
    [[nodiscard]] bool canSend() const { return !busy() && m_cooldownRemaining < 1; }
    // The spinner of "重置密码": busy, but not with sending a code.
    [[nodiscard]] bool resetBusy() const { return busy() && !m_sending; }
    // Whether the one-second timer runs (only while a cooldown does).
    [[nodiscard]] bool ticking() const { return m_ticker.isActive(); }

    // "发送验证码".
    Q_INVOKABLE void sendCode();
    // "重置密码".
    Q_INVOKABLE void resetPassword();
    // The same flows for callers that wait for them; nothing throws.
    QCoro::Task<> sendCodeFlow();
    QCoro::Task<> resetFlow();

public Q_SLOTS:
    // Re-reads the clock (the one-second timer calls this while a cooldown runs).
    void tick();
    // The cooldown is recomputed when the app comes back to the foreground.
    void onLifecycleChanged(Qt::ApplicationState state);

Q_SIGNALS:
    void emailChanged();
    void codeChanged();
    void newPasswordChanged();
    void infoChanged();
    // Any of the send button's inputs: busy, sending, the cooldown.
    void displayChanged();

private:
    void startCooldown(int seconds, bool rateLimited);
    void setSending(bool sending);
    void setInfo(const QString& info);

    QString m_email;
    QString m_code;
    QString m_newPassword;
    QString m_info;
    bool m_sending = false;
    bool m_rateLimited = false;
    std::optional<qint64> m_cooldownDeadline;
    int m_cooldownRemaining = 0;
    QTimer m_ticker;
};

} // namespace quillkey
