#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace quillkey {

// One running app per user: the first launch listens on a per-user local socket; a later launch
// finds it, asks it to come to the front and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QString key = defaultKey(), QObject* parent = nullptr);

    // True when this process is the first one and now listens; false when another instance
    // answered (it has been asked to show its window).
    [[nodiscard]] bool claim(int timeoutMs = 1000);

    // Derived from the user's home folder, so each user of a machine has their own.
    [[nodiscard]] static QString defaultKey();

Q_SIGNALS:
    // A later launch asked this instance to show its window.
    void activationRequested();

private:
    [[nodiscard]] bool askRunningInstance(int timeoutMs) const;

    QString m_key;
    QLocalServer m_server;
};

} // namespace quillkey
