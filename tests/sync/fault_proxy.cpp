/*
 * A local HTTP proxy that sits between the code under test and the service and spoils chosen
 * requests. Each accepted connection gets an Exchange. readFrom() buffers the request until
 * parse() finds it complete, and handle() then applies the current Rule. It logs the request and
 * either forwards it, answers it itself, resets the connection, stalls it, or holds it until
 * release(). forward() opens a fresh upstream socket for each request and passes on the whole
 * answer once that socket closes or fails.
 */
#include "fault_proxy.h"

#include "core/json.h"

#include <sys/socket.h>

namespace quillkey::test {

// One client connection: the request buffered so far, the upstream answer collected so far, and
// whether handle() has already run for it.
struct FaultProxy::Exchange
{
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    QByteArray request;
    QByteArray upstreamAnswer;
    bool handled = false;
};

namespace {

struct Parsed
{
    QByteArray head; // start line and headers, without the blank line
    QByteArray body;
    bool complete = false;
};

Parsed parse(const QByteArray& message)
{
    Parsed parsed;
    const qsizetype end = message.indexOf("\r\n\r\n");
    if (end < 0) {
        return parsed;
    }
    parsed.head = message.left(end);
    qsizetype length = 0;
    for (const QByteArray& line : parsed.head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            // Without a Content-Length header the length stays 0, so a request with only a head,
            // such as a GET, counts as complete.
            length = line.mid(colon + 1).trimmed().toLongLong();
        }
    }
    parsed.body = message.mid(end + 4);
    // Bytes beyond the declared length are dropped, e.g. Content-Length 5 with 8 body bytes
    // received keeps the first 5.
    parsed.complete = parsed.body.size() >= length;
    parsed.body.truncate(length);
    return parsed;
}

// The head without its Content-Length and Connection lines, and without Accept-Encoding, so that
// the service answers plain JSON the proxy can spoil.
QList<QByteArray> headLines(const QByteArray& head)
{
    QList<QByteArray> lines;
    for (QByteArray line : head.split('\n')) {
        line = line.trimmed();
        // The start line has no colon, so indexOf gives -1 and left() keeps the whole line as the
        // name; it matches none of the names and is kept.
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        if (name != "content-length" && name != "connection" && name != "transfer-encoding"
            && name != "accept-encoding") {
            lines.append(line);
        }
    }
    return lines;
}

QByteArray rebuild(const QByteArray& head, const QByteArray& body)
{
    QByteArray message = headLines(head).join("\r\n");
    // Each exchange ends after one answer, so the proxy writes a length matching the possibly
    // changed body and asks for the connection to close.
    message += "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return message + body;
}

QByteArray statusAnswer(int status)
{
    const QByteArray body = R"({"detail":"injected"})";
    return "HTTP/1.1 " + QByteArray::number(status) + " Injected\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

FaultProxy::FaultProxy(quint16 upstreamPort, QObject* parent)
    : QObject(parent)
    , m_upstreamPort(upstreamPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultProxy::accept);
}

FaultProxy::~FaultProxy()
{
    for (Exchange* exchange : std::as_const(m_exchanges)) {
        delete exchange->client;
        delete exchange->upstream;
        delete exchange;
    }
}

bool FaultProxy::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}

QString FaultProxy::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_server.serverPort());
}

void FaultProxy::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto* exchange = new Exchange;
        exchange->client = socket;
        m_exchanges.append(exchange);
        // The raw Exchange pointer stays valid in this lambda because exchanges are deleted only
        // in the destructor.
        connect(socket, &QTcpSocket::readyRead, this, [this, exchange] { readFrom(exchange); });
    }
}

void FaultProxy::readFrom(Exchange* exchange)
{
    if (exchange->client.isNull() || exchange->handled) {
        return;
    }
    exchange->request += exchange->client->readAll();
    if (parse(exchange->request).complete) {
        exchange->handled = true;
        handle(exchange);
    }
}

void FaultProxy::handle(Exchange* exchange)
{
    const Parsed request = parse(exchange->request);
    const QList<QByteArray> start = request.head.left(request.head.indexOf('\r')).split(' ');
    // Method and path come from the start line, e.g. "GET /api/accounts HTTP/1.1" gives GET and
    // /api/accounts.
    Seen seen {start.value(0), start.value(1), Fault::None};
    // A matching rule first uses up its skip count, letting that many matching requests pass, then
    // strikes "times" requests before it clears itself. For example, with skip 1 and times 2, the
    // first matching request passes, the next two are spoiled, and the rule is then gone. Requests
    // that do not match leave both counts alone.
    Rule rule = m_rule;
    if (rule.fault != Fault::None && (rule.method.isEmpty() || rule.method == seen.method)) {
        if (m_rule.skip > 0) {
            --m_rule.skip;
            rule = {};
        } else {
            ++m_struck;
            if (--m_rule.times <= 0) {
                m_rule = {};
            }
        }
    } else {
        rule = {};
    }
    seen.fault = rule.fault;
    m_seen.append(seen);

    switch (rule.fault) {
    case Fault::None:
        forward(exchange, [exchange](const QByteArray& answer) { FaultProxy::answer(exchange, answer); });
        break;
    // The service never sees this request, whereas ResetSeen resets only after the service has
    // answered.
    case Fault::ResetUnseen:
        reset(exchange);
        break;
    case Fault::ResetSeen:
        forward(exchange, [exchange](const QByteArray&) { reset(exchange); });
        break;
    // Nothing is sent and the client connection stays open without an answer.
    case Fault::Stall:
        break;
    case Fault::Status:
        answer(exchange, statusAnswer(rule.status));
        break;
    case Fault::Truncate:
        forward(exchange, [exchange](const QByteArray& answer) {
            const Parsed parsed = parse(answer);
            // Half the body goes out with a Content-Length matching that half, so the answer is
            // valid HTTP carrying cut-off JSON.
            FaultProxy::answer(exchange, rebuild(parsed.head, parsed.body.left(parsed.body.size() / 2)));
        });
        break;
    case Fault::OtherRecord:
        forward(exchange, [exchange](const QByteArray& answer) {
            const Parsed parsed = parse(answer);
            QByteArray body = parsed.body;
            try {
                Json record = parseJson(parsed.body);
                record["name"] = record.value("name", std::string()) + " (other)";
                body = dumpJson(record);
            } catch (const std::exception&) {
                // Not a record: passed on as it is.
            }
            FaultProxy::answer(exchange, rebuild(parsed.head, body));
        });
        break;
    case Fault::Hold:
        m_held.append(exchange);
        Q_EMIT requestHeld();
        break;
    }
}

void FaultProxy::release()
{
    // The held list is taken and emptied in one step, so a later release() cannot forward the same
    // exchanges twice.
    const QList<Exchange*> held = std::exchange(m_held, {});
    for (Exchange* exchange : held) {
        forward(exchange, [exchange](const QByteArray& answer) { FaultProxy::answer(exchange, answer); });
    }
}

void FaultProxy::forward(Exchange* exchange, const std::function<void(QByteArray)>& done)
{
    const Parsed request = parse(exchange->request);
    const QByteArray message = rebuild(request.head, request.body);
    auto* upstream = new QTcpSocket;
    exchange->upstream = upstream;
    auto finished = std::make_shared<bool>(false);
    // The upstream socket can both disconnect and report an error; the shared flag makes sure done
    // runs only once, with whatever answer has arrived.
    auto finish = [exchange, upstream, done, finished] {
        if (*finished) {
            return;
        }
        *finished = true;
        exchange->upstreamAnswer += upstream->readAll();
        done(exchange->upstreamAnswer);
    };
    // The rebuilt request is written only once connected. It carries Connection: close, so the
    // service closes the connection after answering, and that close triggers finish.
    connect(upstream, &QTcpSocket::connected, upstream, [upstream, message] { upstream->write(message); });
    connect(upstream, &QTcpSocket::readyRead, upstream,
        [exchange, upstream] { exchange->upstreamAnswer += upstream->readAll(); });
    connect(upstream, &QTcpSocket::disconnected, this, finish);
    connect(upstream, &QTcpSocket::errorOccurred, this, [finish](QAbstractSocket::SocketError) { finish(); });
    upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
}

void FaultProxy::reset(Exchange* exchange)
{
    if (exchange->client.isNull()) {
        return;
    }
    // Linger 0: the close sends a reset instead of an orderly end.
    const linger option {1, 0};
    ::setsockopt(static_cast<int>(exchange->client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    exchange->client->abort();
}

void FaultProxy::answer(Exchange* exchange, const QByteArray& raw)
{
    if (exchange->client.isNull()) {
        return;
    }
    exchange->client->write(raw);
    // disconnectFromHost sends the queued answer before closing, so the client reads the whole
    // answer and then the end of the stream.
    exchange->client->disconnectFromHost();
}

} // namespace quillkey::test
