/*
 * Keeps one running instance per key. claim first connects to any existing server and sends the
 * activate line, and it listens itself only when nobody answers. On the listening side, each
 * connection whose data contains the command emits activationRequested and is then closed. Each
 * socket deletes itself on disconnect.
 */
#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace quillkey {

namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");
}

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent)
    , m_key(std::move(key))
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // The check leaves out the newline, so the match does not depend on the terminator
                // arriving.
                if (socket->readAll().contains(kActivate.trimmed())) {
                    Q_EMIT activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

QString SingleInstance::defaultKey()
{
    const QByteArray home = QDir::homePath().toUtf8();
    // The key is "quillkey-" plus the first 16 hex digits, which are 8 bytes of the hash of the
    // home path.
    return QStringLiteral("quillkey-")
        + QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex().left(16));
}

bool SingleInstance::askRunningInstance(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(kActivate);
    // A connection counts as an answer even if this write times out.
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::claim(int timeoutMs)
{
    if (askRunningInstance(timeoutMs)) {
        return false;
    }
    // UserAccessOption limits the socket to the current user.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_key)) {
        return true;
    }
    // Nobody answered, so the socket is left over from an instance that died: take it over. If
    // another launch got there first, ask that one instead.
    QLocalServer::removeServer(m_key);
    if (m_server.listen(m_key)) {
        return true;
    }
    return !askRunningInstance(timeoutMs);
}

} // namespace quillkey
