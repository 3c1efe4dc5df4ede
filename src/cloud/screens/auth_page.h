#pragma once

#include "auth_screen_services.h"
#include "ui/kit/page_controller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// What every account screen has: one action at a time (`busy`) and at most one error text, which
// is cleared whenever an action starts. (Bases are named with their namespace here and in the
// screens: the QML tooling finds a base's properties only by the qualified name.)
class AuthPage : public quillkey::PageController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Account screens are made by their flows")
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)

public:
    explicit AuthPage(AuthScreenServices services, QObject* parent = nullptr);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] bool hasError() const { return !m_error.isNull(); }

Q_SIGNALS:
    void busyChanged();
    void errorChanged();

protected:
    void setBusy(bool busy);
    // A null text hides the banner.
    void setError(const QString& error);
    // Asks the navigator to close the page with the signed-in address.
    void closeSignedIn(const QString& email);

    AuthScreenServices m_services;

private:
    bool m_busy = false;
    QString m_error;
};

} // namespace quillkey
