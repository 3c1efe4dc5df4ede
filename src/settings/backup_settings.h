#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

class AutoBackup;
class Dialogs;
class Navigator;
class UrlLauncher;

// The "自动备份" section of the settings page: the switch (on only once a backup password is set),
// the change of that password and the backup folder. Restoring is the settings page's own flow, an
// import like the others.
class BackupSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings page")
    Q_PROPERTY(bool on READ isOn NOTIFY changed)
    Q_PROPERTY(bool canToggle READ canToggle NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString folderText READ folderText CONSTANT)

public:
    // All of them belong to the app and outlive the section.
    struct Services
    {
        AutoBackup& backup;
        Dialogs& dialogs;
        Navigator& navigator;
        UrlLauncher& urls;
    };

    explicit BackupSettings(Services services, QObject* parent = nullptr);

    [[nodiscard]] bool isOn() const;
    // The switch reacts once the stored key was read and while no change of it runs.
    [[nodiscard]] bool canToggle() const;
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] bool failed() const;
    // Where the backups are, as the system writes paths ("~/…" inside the home folder outside Windows).
    [[nodiscard]] QString folderText() const;

    // The switch: on opens the password page, off asks first.
    Q_INVOKABLE void setSwitch(bool on);
    Q_INVOKABLE void changePassword();
    Q_INVOKABLE void openFolder();

    // The flows, for callers that wait. None throws; each shows its own failures while the section exists.
    QCoro::Task<> switchFlow(bool on);
    QCoro::Task<> changePasswordFlow();
    QCoro::Task<> openFolderFlow();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> askPassword(bool first);
    void setBusy(bool busy);

    Services m_services;
    bool m_busy = false;
};

} // namespace quillkey
