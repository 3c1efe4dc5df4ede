#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace quillkey::test {

// A loopback HTTP/1.1 server that gives the answers the real service never gives: odd bodies,
// charsets, redirects, a silence, a reset. Each request is answered with the current reply.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT
public:
    enum class Behaviour {
        Answer, // write `raw` and close
        NeverAnswer, // read the request, then stay silent
        Reset, // read the request, then reset the connection
    };
    struct Reply
    {
        Behaviour behaviour = Behaviour::Answer;
        QByteArray raw; // the complete HTTP answer, status line first

        // A complete answer with a Content-Length for `body`.
        static Reply http(int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers = {});
    };
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        [[nodiscard]] QByteArray header(QByteArrayView name) const;
        [[nodiscard]] bool hasHeader(QByteArrayView name) const;
    };

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    [[nodiscard]] bool listen();
    [[nodiscard]] QString baseUrl() const;
    void setReply(Reply reply) { m_reply = std::move(reply); }
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }

private:
    void accept();
    void readFrom(QTcpSocket* socket);

    QTcpServer m_server;
    Reply m_reply;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_silent; // kept open until the server goes
};

} // namespace quillkey::test
