#pragma once

#include "auth_page.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// "密码": the signed-in user's new password, with the current one. Closes (completed) after the
// success alert; going back closes with nothing.
class ChangePasswordScreen : public quillkey::AuthPage
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the settings screen")
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY currentPasswordChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)

public:
    explicit ChangePasswordScreen(AuthScreenServices services, QObject* parent = nullptr);

    [[nodiscard]] const QString& currentPassword() const { return m_currentPassword; }
    void setCurrentPassword(const QString& password);
    [[nodiscard]] const QString& newPassword() const { return m_newPassword; }
    void setNewPassword(const QString& password);

    // "保存新密码" and the new-password field's done action.
    Q_INVOKABLE void save();
    // The same flow for callers that wait for it; nothing throws.
    QCoro::Task<> saveFlow();

Q_SIGNALS:
    void currentPasswordChanged();
    void newPasswordChanged();

private:
    QString m_currentPassword;
    QString m_newPassword;
};

} // namespace quillkey
