/*
 * Serves loopback HTTP/1.1 requests with whatever reply is currently set, so a test can see
 * exactly what a client sent and how it copes with odd answers, silence and resets. accept hands
 * each new socket to readFrom, which collects bytes until the headers and the Content-Length body
 * are complete, records the parsed Request and then acts on the current reply's behaviour.
 * Reply::http builds the raw text that the Answer behaviour writes unchanged.
 */
#include "scripted_http_server.h"

#include <QHostAddress>

#include <sys/socket.h>

namespace quillkey::test {

namespace {

QByteArray reasonFor(int status)
{
    // Any other code, such as the 204 or 401 the tests send, gets the phrase "Status", which still
    // makes a well-formed status line.
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

ScriptedHttpServer::Reply ScriptedHttpServer::Reply::http(
    int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonFor(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        raw += name + ": " + value + "\r\n";
    }
    // Content-Length always comes from the body's size, so http(200, "{}") sends "Content-Length:
    // 2"; a Content-Length among `headers` would be sent as well, not instead.
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return Reply {Behaviour::Answer, raw};
}

QByteArray ScriptedHttpServer::Request::header(QByteArrayView name) const
{
    // Names compare case-insensitively, so "content-length" finds "Content-Length"; the first
    // match wins and an absent header gives an empty array.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool ScriptedHttpServer::Request::hasHeader(QByteArrayView name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::accept);
}

bool ScriptedHttpServer::listen()
{
    // Port 0 lets the system pick a free port, which baseUrl reads back.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_server.serverPort());
}

void ScriptedHttpServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Parenting the socket to the server deletes it with the server, which also keeps silent
        // sockets open until then.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    }
}

void ScriptedHttpServer::readFrom(QTcpSocket* socket)
{
    // The whole request is read before answering: headers, then Content-Length bytes of body.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // The partial request lives in a property on its own socket, so half-read connections never
    // share a buffer; each readyRead appends and parses again from the start.
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    Request request;
    // Splitting on '\n' and trimming each line also drops the '\r' of CRLF endings.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
    // A missing or non-numeric Content-Length reads as 0, so a bodyless GET completes once the
    // blank line arrives.
    length = request.header("content-length").toLongLong();
    // Example: a blank line at index 100 and Content-Length 20 need 100 + 4 + 20 = 124 bytes; with
    // fewer, wait for the next readyRead.
    if (buffer.size() < headerEnd + 4 + length) {
        return;
    }
    request.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("buffer", QByteArray());
    m_requests.append(request);
    // Only one request per connection is recorded; bytes arriving after it are ignored.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    switch (m_reply.behaviour) {
    case Behaviour::Answer:
        socket->write(m_reply.raw);
        socket->disconnectFromHost();
        break;
    case Behaviour::NeverAnswer:
        // The socket stays open so the client's own time limit, not a close, ends the exchange.
        m_silent.append(socket);
        break;
    case Behaviour::Reset: {
        // SO_LINGER with a zero timeout makes close() send a TCP reset instead of a FIN.
        const linger hard {1, 0};
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
        break;
    }
    }
}

} // namespace quillkey::test
