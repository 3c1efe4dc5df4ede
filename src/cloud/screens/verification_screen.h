#pragma once

#include "auth_page.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillkey {

// "验证邮箱": the six-digit code from the mail turns the challenge into a session. Both countdowns
// (until a new code may be requested, until the code expires) are derived from deadlines and the
// clock, so a late timer or a suspended app never makes them drift. A code the service accepted is
// never sent twice: when only storing the session failed, the next press stores the kept session.
// Closes with the signed-in address; going back (only while idle) closes with nothing.
class VerificationScreen : public quillkey::AuthPage
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the sign-in and registration screens")
    Q_PROPERTY(QString email READ email CONSTANT)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool resending READ resending NOTIFY resendingChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(bool showInfo READ showInfo NOTIFY displayChanged)
    Q_PROPERTY(int resendRemaining READ resendRemaining NOTIFY displayChanged)
    Q_PROPERTY(int expiresRemaining READ expiresRemaining NOTIFY displayChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY displayChanged)
    Q_PROPERTY(QString resendLabel READ resendLabel NOTIFY displayChanged)
    Q_PROPERTY(bool canResend READ canResend NOTIFY displayChanged)
    Q_PROPERTY(bool hasPendingSession READ hasPendingSession NOTIFY pendingSessionChanged)
    Q_PROPERTY(QString verifyLabel READ verifyLabel NOTIFY displayChanged)
    Q_PROPERTY(bool verifyBusy READ verifyBusy NOTIFY displayChanged)
    Q_PROPERTY(bool canLeave READ canLeave NOTIFY busyChanged)

public:
    // `password` is the one typed on the screen before; it goes with every request of the challenge.
    VerificationScreen(
        AuthScreenServices services, VerificationChallenge challenge, QString password, QObject* parent = nullptr);

    [[nodiscard]] const QString& email() const { return m_challenge.email; }
    [[nodiscard]] const QString& code() const { return m_code; }
    // Keeps digits only, at most six.
    void setCode(const QString& code);
    [[nodiscard]] bool resending() const { return m_resending; }
    [[nodiscard]] const QString& info() const { return m_info; }
    [[nodiscard]] bool showInfo() const;
    [[nodiscard]] int resendRemaining() const { return m_resendRemaining; }
    [[nodiscard]] int expiresRemaining() const { return m_expiresRemaining; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString resendLabel() const;
    [[nodiscard]] bool canResend() const;
    [[nodiscard]] bool hasPendingSession() const { return m_pendingSession.has_value(); }
    [[nodiscard]] QString verifyLabel() const;
    // The primary button's spinner: busy, but not with a resend.
    [[nodiscard]] bool verifyBusy() const { return busy() && !m_resending; }
    // Back is refused while a request runs.
    [[nodiscard]] bool canLeave() const { return !busy(); }

    // "验证并登录" (or "重试保存登录状态") and the code field's done action.
    Q_INVOKABLE void verify();
    // The resend button.
    Q_INVOKABLE void resend();
    // The same flows for callers that wait for them; nothing throws.
    QCoro::Task<> verifyFlow();
    QCoro::Task<> resendFlow();

public Q_SLOTS:
    // Re-reads the clock (the one-second timer calls this).
    void tick();
    // The countdowns are recomputed when the app comes back to the foreground.
    void onLifecycleChanged(Qt::ApplicationState state);

Q_SIGNALS:
    void codeChanged();
    void resendingChanged();
    void infoChanged();
    // Any of the texts and flags derived from the countdowns, busy, resending and the kept session.
    void displayChanged();
    void pendingSessionChanged();

private:
    void applyChallenge(const VerificationChallenge& challenge);
    void setResending(bool resending);
    void setInfo(const QString& info);
    void showFailure(const std::exception_ptr& failure);

    VerificationChallenge m_challenge;
    QString m_password;
    QString m_code;
    bool m_resending = false;
    QString m_info;
    bool m_codeSent = false;
    qint64 m_resendDeadline = 0;
    qint64 m_expiresDeadline = 0;
    int m_resendRemaining = 0;
    int m_expiresRemaining = 0;
    std::optional<AuthSession> m_pendingSession;
    QTimer m_ticker;
};

} // namespace quillkey
