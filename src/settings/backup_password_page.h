#pragma once

#include "ui/kit/page_controller.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillkey {

// The page that asks for a backup password: a new one, entered twice, that turns automatic backups
// on or replaces their password; or the password of a backup being restored. The page hands the
// password to its flow and stays open with the flow's message when that fails (a wrong password can
// be typed again); it closes (completed) once the flow succeeded. Going back closes it with nothing.
class BackupPasswordPage : public PageController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the settings page")
    Q_PROPERTY(bool newPassword READ isNewPassword CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString introTitle READ introTitle CONSTANT)
    Q_PROPERTY(QString introText READ introText CONSTANT)
    Q_PROPERTY(QString actionText READ actionText CONSTANT)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString repeated READ repeated WRITE setRepeated NOTIFY passwordChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)

public:
    enum class Purpose {
        TurnOn, // the first password: automatic backups start
        Change, // a new password for the backups from now on
        Unlock, // the password of a backup being restored
    };
    // Gets the password; throws with the message to show. It must not capture the page.
    using Submit = std::function<QCoro::Task<>(QString password)>;

    BackupPasswordPage(Purpose purpose, Submit submit, QObject* parent = nullptr);

    [[nodiscard]] Purpose purpose() const { return m_purpose; }
    [[nodiscard]] bool isNewPassword() const { return m_purpose != Purpose::Unlock; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString introTitle() const;
    [[nodiscard]] QString introText() const;
    [[nodiscard]] QString actionText() const;
    [[nodiscard]] const QString& password() const { return m_password; }
    void setPassword(const QString& password);
    [[nodiscard]] const QString& repeated() const { return m_repeated; }
    void setRepeated(const QString& repeated);
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] bool hasError() const { return !m_error.isEmpty(); }

    // The button and the last field's Enter.
    Q_INVOKABLE void confirm();
    // The same, for callers that wait; never throws.
    QCoro::Task<> confirmFlow();

Q_SIGNALS:
    void passwordChanged();
    void stateChanged();

private:
    void setBusy(bool busy);
    void setError(const QString& error);

    Purpose m_purpose;
    Submit m_submit;
    QString m_password;
    QString m_repeated;
    QString m_error;
    bool m_busy = false;
};

} // namespace quillkey
