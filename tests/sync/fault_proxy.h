#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace quillkey::test {

// A loopback HTTP proxy between the app and a local service that spoils chosen requests: it resets
// the connection (before or after the service saw the request), stays silent, answers a status of
// its own, cuts the answer's JSON short or answers a POST with a record other than the one stored.
// Every other request is passed through unchanged (one request per connection).
class FaultProxy : public QObject
{
    Q_OBJECT
public:
    enum class Fault {
        None,
        ResetUnseen, // reset without passing the request on
        ResetSeen, // pass the request on, then reset instead of answering
        Stall, // read the request and stay silent
        Status, // answer `status` with a JSON detail, without passing the request on
        Truncate, // pass on, answer the first half of the service's body
        OtherRecord, // pass on, answer a record whose name differs from the stored one
        Hold, // keep the request until release(), then pass it on
    };
    struct Rule
    {
        Fault fault = Fault::None;
        int status = 0;
        QByteArray method; // only requests of this method count; empty: every request
        int skip = 0; // matching requests that pass before the fault strikes
        // Requests struck in a row. The HTTP client sends a request again on a new connection when
        // its connection closed before any answer, so a reset must strike those attempts too.
        int times = 1;
    };
    struct Seen
    {
        QByteArray method;
        QByteArray path;
        Fault fault = Fault::None;
    };

    FaultProxy(quint16 upstreamPort, QObject* parent = nullptr);
    ~FaultProxy() override;

    [[nodiscard]] bool listen();
    [[nodiscard]] QString baseUrl() const;
    // The next matching request gets the fault (and the ones after it, `times` in all).
    void inject(Rule rule)
    {
        m_rule = rule;
        m_struck = 0;
    }
    void clear() { m_rule = {}; }
    // Requests struck since the last inject().
    [[nodiscard]] int struck() const { return m_struck; }
    // Passes held requests on.
    void release();
    [[nodiscard]] const QList<Seen>& seen() const { return m_seen; }

Q_SIGNALS:
    void requestHeld();

private:
    struct Exchange;
    void accept();
    void readFrom(Exchange* exchange);
    void handle(Exchange* exchange);
    void forward(Exchange* exchange, const std::function<void(QByteArray answer)>& done);
    static void reset(Exchange* exchange);
    static void answer(Exchange* exchange, const QByteArray& raw);

    quint16 m_upstreamPort;
    QTcpServer m_server;
    Rule m_rule;
    int m_struck = 0;
    QList<Seen> m_seen;
    QList<Exchange*> m_exchanges;
    QList<Exchange*> m_held;
};

} // namespace quillkey::test
