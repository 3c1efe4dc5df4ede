#include "http_server.h"

#include "http_router.h"
#include "log.h"
#include "work_pool.h"

#include <algorithm>
#include <cstring>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace quillkey::cloud {

namespace {

// The request line and the header lines together; past this without the blank line, 431.
constexpr std::size_t kMaxHead = 32 * 1024;
// A body over the limit is read and dropped up to this size, so a client that sends its whole
// body before it reads gets the 413 (not a reset connection); a larger one is answered at once.
constexpr std::size_t kDrainLimit = 1024 * 1024;
// A client that sends requests without reading the answers is not read further while this much
// waits to be sent.
constexpr std::size_t kOutputHigh = 256 * 1024;

timeval toTimeval(std::chrono::milliseconds duration)
{
    return timeval {
        static_cast<time_t>(duration.count() / 1000), static_cast<suseconds_t>(duration.count() % 1000 * 1000)};
}

std::string numericAddress(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host;
}

} // namespace

struct HttpServer::Connection
{
    enum class State {
        Head, // waiting for (the rest of) a request line and headers
        Body, // waiting for the announced body
        Drain, // dropping a body over the limit before answering 413
        Chunks, // reading a chunked body
        Working, // the answer is being computed on the hashing pool
        Closing, // the last answer is being written
        Lingering, // answered and half-closed: dropping what the client still sends until it closes
    };

    Loop* loop = nullptr;
    bufferevent* events = nullptr;
    std::uint64_t id = 0;
    std::string peer;
    State state = State::Head;
    HttpRequest request;
    std::size_t bodyLength = 0; // of a chunked body: the bytes left of the current chunk
    enum class ChunkPart { Size, Data, Trailer } chunkPart = ChunkPart::Size;
    std::size_t drainLeft = 0; // body bytes to drop, or bytes a lingering connection may still drop
    int served = 0;
    bool throttled = false;
    Router::Started start;
};

struct HttpServer::Loop
{
    HttpServer* server = nullptr;
    event_base* base = nullptr;
    evconnlistener* listener = nullptr;
    event* wake = nullptr;
    int wakeFd = -1;
    std::thread thread;

    // Answers from the hashing pool, and the stop request; guarded by the mutex.
    struct Finished
    {
        std::uint64_t connection;
        std::string bytes;
        bool close;
    };
    std::mutex mutex;
    std::vector<Finished> finished;
    std::vector<std::pair<evutil_socket_t, std::string>> handed; // accepted by another loop
    bool stopping = false;

    // Touched by the loop's thread only.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::uint64_t nextId = 1;

    ~Loop()
    {
        connections.clear();
        for (const auto& [socket, peer] : handed) {
            ::close(socket);
        }
        if (listener != nullptr) {
            evconnlistener_free(listener);
        }
        if (wake != nullptr) {
            event_free(wake);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
        if (base != nullptr) {
            event_base_free(base);
        }
    }

    void signal()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    // From a pool thread: hands a finished answer to this loop.
    void deliver(std::uint64_t connection, std::string bytes, bool close)
    {
        {
            std::lock_guard lock(mutex);
            finished.push_back(Finished {connection, std::move(bytes), close});
        }
        signal();
    }

    void close(Connection& connection)
    {
        bufferevent_free(connection.events);
        connection.events = nullptr;
        server->m_open.fetch_sub(1, std::memory_order_relaxed);
        connections.erase(connection.id); // destroys `connection`
    }

    void send(Connection& c, const std::string& bytes, bool close)
    {
        auto* output = bufferevent_get_output(c.events);
        std::size_t written = 0;
        // A plain socket with nothing queued takes the answer at once (it almost always fits):
        // no write event to arm and disarm, no extra turn of the loop.
        if (server->m_tls == nullptr && evbuffer_get_length(output) == 0) {
            const auto sent
                = ::send(bufferevent_getfd(c.events), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            written = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        }
        if (written < bytes.size()) {
            evbuffer_add(output, bytes.data() + written, bytes.size() - written);
        }
        if (!close) {
            c.state = Connection::State::Head;
            return;
        }
        c.state = Connection::State::Closing;
        bufferevent_disable(c.events, EV_READ);
        if (written == bytes.size()) {
            linger(c);
        }
    }

    // After the last answer of a plain connection. Closing a socket with unread input resets the
    // connection, and the client may lose the answer still in flight: end our side first and read
    // until the client ends too (or the read timeout passes).
    static void linger(Connection& c)
    {
        ::shutdown(bufferevent_getfd(c.events), SHUT_WR);
        c.state = Connection::State::Lingering;
        c.drainLeft = kDrainLimit;
        bufferevent_enable(c.events, EV_READ);
    }

    AnswerFraming framing(const Connection& c, bool close) const
    {
        AnswerFraming framing;
        framing.close = close;
        framing.head = c.request.method == "HEAD";
        framing.keepAliveSeconds
            = static_cast<int>(std::max<long long>(1, server->m_limits.readTimeout.count() / 1000));
        framing.keepAliveLeft = server->m_limits.maxRequestsPerConnection - c.served;
        return framing;
    }

    // A front-end answer after which the connection ends (its framing cannot be trusted).
    void refuse(Connection& c, int status, const char* message)
    {
        send(c, server->m_router->refuse(status, message, c.request, c.peer, framing(c, true), c.start), true);
    }

    void dispatch(Connection& c)
    {
        ++c.served;
        const bool close = !c.request.keepAlive() || c.served >= server->m_limits.maxRequestsPerConnection;
        auto match = server->m_router->match(c.request);
        const auto shape = framing(c, close);
        if (match.route != nullptr && match.route->work == Work::Hashing) {
            c.state = Connection::State::Working;
            bufferevent_disable(c.events, EV_READ);
            server->m_pool->post([this, router = server->m_router.get(), id = c.id, match = std::move(match),
                                     request = std::move(c.request), peer = c.peer, shape, start = c.start] {
                deliver(id, router->answer(match, request, peer, shape, start), shape.close);
            });
            c.request = HttpRequest();
            return;
        }
        send(c, server->m_router->answer(match, c.request, c.peer, shape, c.start), close);
    }

    // Reads every complete request waiting in the connection's input, in order.
    void process(Connection& c)
    {
        auto* input = bufferevent_get_input(c.events);
        auto* output = bufferevent_get_output(c.events);
        if (c.state == Connection::State::Lingering) {
            const auto dropped = std::min(evbuffer_get_length(input), c.drainLeft);
            evbuffer_drain(input, evbuffer_get_length(input));
            c.drainLeft -= dropped;
            if (c.drainLeft == 0) {
                close(c);
            }
            return;
        }
        for (;;) {
            if (c.state == Connection::State::Working || c.state == Connection::State::Closing
                || c.state == Connection::State::Lingering) {
                return;
            }
            if (evbuffer_get_length(output) > kOutputHigh) {
                c.throttled = true;
                bufferevent_disable(c.events, EV_READ);
                return;
            }
            if (c.state == Connection::State::Head && !readHead(c, input)) {
                return;
            }
            if (c.state == Connection::State::Body) {
                if (evbuffer_get_length(input) < c.bodyLength) {
                    return;
                }
                c.request.body.resize(c.bodyLength);
                evbuffer_remove(input, c.request.body.data(), c.bodyLength);
                dispatch(c);
            } else if (c.state == Connection::State::Chunks) {
                if (!readChunks(c, input)) {
                    return;
                }
                dispatch(c);
            } else if (c.state == Connection::State::Drain) {
                const auto dropped = std::min(evbuffer_get_length(input), c.drainLeft);
                evbuffer_drain(input, dropped);
                c.drainLeft -= dropped;
                if (c.drainLeft > 0) {
                    return;
                }
                ++c.served;
                refuse(c, 413, Router::kTooLarge);
            }
        }
    }

    // Parses a complete head when there is one; false while more bytes are needed or after a refusal.
    bool readHead(Connection& c, evbuffer* input)
    {
        // Blank lines before a request are allowed (some clients send one after a body).
        while (evbuffer_get_length(input) >= 2) {
            const auto* start = reinterpret_cast<const char*>(evbuffer_pullup(input, 2));
            if (start[0] != '\r' || start[1] != '\n') {
                break;
            }
            evbuffer_drain(input, 2);
        }
        const auto end = evbuffer_search(input, "\r\n\r\n", 4, nullptr);
        if (end.pos < 0) {
            if (evbuffer_get_length(input) > kMaxHead) {
                c.request = HttpRequest();
                c.start = std::chrono::steady_clock::now();
                refuse(c, 431, Router::kHeadersTooLarge);
            }
            return false;
        }
        c.start = std::chrono::steady_clock::now();
        if (static_cast<std::size_t>(end.pos) > kMaxHead) {
            refuse(c, 431, Router::kHeadersTooLarge);
            return false;
        }
        std::string head(static_cast<std::size_t>(end.pos), '\0');
        evbuffer_remove(input, head.data(), head.size());
        evbuffer_drain(input, 4);
        c.request.body.clear();
        if (parseRequestHead(head, c.request) != HeadResult::Ok) {
            refuse(c, 400, Router::kBadRequest);
            return false;
        }
        const auto framing = bodyFraming(c.request);
        const bool expectsContinue = lowerAscii(c.request.header("Expect")) == "100-continue";
        if (framing.kind == BodyFraming::Invalid) {
            refuse(c, 400, Router::kBadRequest);
            return false;
        }
        const auto length = framing.length;
        if (length > kMaxBody) {
            if (expectsContinue || length > kDrainLimit) {
                refuse(c, 413, Router::kTooLarge);
                return false;
            }
            c.state = Connection::State::Drain;
            c.drainLeft = length;
            return true;
        }
        if (framing.kind == BodyFraming::Chunked) {
            c.state = Connection::State::Chunks;
            c.chunkPart = Connection::ChunkPart::Size;
        } else {
            c.state = Connection::State::Body;
            c.bodyLength = length;
        }
        if (expectsContinue && (framing.kind == BodyFraming::Chunked || c.bodyLength > evbuffer_get_length(input))) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            evbuffer_add(bufferevent_get_output(c.events), kContinue.data(), kContinue.size());
        }
        return true;
    }

    // Reads the chunks of a body as far as they have arrived: true once the body is complete;
    // false while more is needed or after a refusal (which ends the connection).
    bool readChunks(Connection& c, evbuffer* input)
    {
        static constexpr std::size_t kMaxLine = 1024;
        for (;;) {
            if (c.chunkPart == Connection::ChunkPart::Data) {
                if (evbuffer_get_length(input) < c.bodyLength + 2) {
                    return false;
                }
                const auto had = c.request.body.size();
                c.request.body.resize(had + c.bodyLength);
                evbuffer_remove(input, c.request.body.data() + had, c.bodyLength);
                char end[2];
                evbuffer_remove(input, end, 2);
                if (end[0] != '\r' || end[1] != '\n') {
                    refuse(c, 400, Router::kBadRequest);
                    return false;
                }
                c.chunkPart = Connection::ChunkPart::Size;
                continue;
            }
            std::size_t eol = 0;
            const auto found = evbuffer_search_eol(input, nullptr, &eol, EVBUFFER_EOL_CRLF_STRICT);
            if (found.pos < 0) {
                if (evbuffer_get_length(input) > kMaxLine) {
                    refuse(c, 400, Router::kBadRequest);
                }
                return false;
            }
            std::string line(static_cast<std::size_t>(found.pos), '\0');
            evbuffer_remove(input, line.data(), line.size());
            evbuffer_drain(input, eol);
            if (c.chunkPart == Connection::ChunkPart::Trailer) {
                if (line.empty()) {
                    return true; // trailer fields, if any, are not used
                }
                continue;
            }
            const auto size = chunkSize(line);
            if (!size) {
                refuse(c, 400, Router::kBadRequest);
                return false;
            }
            if (*size > kMaxBody - c.request.body.size()) {
                refuse(c, 413, Router::kTooLarge);
                return false;
            }
            c.bodyLength = *size;
            c.chunkPart = *size == 0 ? Connection::ChunkPart::Trailer : Connection::ChunkPart::Data;
        }
    }

    static void onRead(bufferevent*, void* context)
    {
        auto& c = *static_cast<Connection*>(context);
        c.loop->process(c);
    }

    static void onWrite(bufferevent*, void* context)
    {
        auto& c = *static_cast<Connection*>(context);
        if (c.state == Connection::State::Closing) {
            if (c.loop->server->m_tls != nullptr) {
                c.loop->close(c);
            } else {
                linger(c);
            }
            return;
        }
        if (c.throttled) {
            c.throttled = false;
            bufferevent_enable(c.events, EV_READ);
            c.loop->process(c);
        }
    }

    static void onEvent(bufferevent*, short what, void* context)
    {
        auto& c = *static_cast<Connection*>(context);
        if ((what & BEV_EVENT_CONNECTED) != 0) {
            return; // the TLS handshake is done
        }
        // At the end of the client's input, answers still being written are finished first.
        if ((what & BEV_EVENT_EOF) != 0 && evbuffer_get_length(bufferevent_get_output(c.events)) > 0) {
            c.state = Connection::State::Closing;
            bufferevent_disable(c.events, EV_READ);
            return;
        }
        c.loop->close(c); // end of input, a timeout or an error
    }

    static void onAccept(evconnlistener*, evutil_socket_t fd, sockaddr* address, int length, void* context)
    {
        auto& loop = *static_cast<Loop*>(context);
        auto& server = *loop.server;
        if (server.m_open.fetch_add(1, std::memory_order_relaxed) >= server.m_config.maxConnections) {
            server.m_open.fetch_sub(1, std::memory_order_relaxed);
            ::close(fd);
            return;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto peer = numericAddress(address, static_cast<socklen_t>(length));
        // Handed round: every loop gets the same number of connections. (Listening sockets of
        // their own on a shared port would leave the spread to a hash of the addresses, uneven
        // for a few dozen connections.)
        auto& target = *server.m_loops[server.m_nextLoop++ % server.m_loops.size()];
        if (&target == &loop) {
            loop.adopt(fd, std::move(peer));
            return;
        }
        {
            std::lock_guard lock(target.mutex);
            target.handed.emplace_back(fd, std::move(peer));
        }
        target.signal();
    }

    void adopt(evutil_socket_t fd, std::string peer)
    {
        auto& loop = *this;
        auto& owner = *server;
        bufferevent* events = nullptr;
        if (owner.m_tls != nullptr) {
            events = bufferevent_openssl_socket_new(
                loop.base, fd, SSL_new(owner.m_tls), BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
            if (events != nullptr) {
                bufferevent_openssl_set_allow_dirty_shutdown(events, 1);
            }
        } else {
            events = bufferevent_socket_new(loop.base, fd, BEV_OPT_CLOSE_ON_FREE);
        }
        if (events == nullptr) {
            owner.m_open.fetch_sub(1, std::memory_order_relaxed);
            ::close(fd);
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->loop = &loop;
        connection->events = events;
        connection->id = loop.nextId++;
        connection->peer = std::move(peer);
        const auto read = toTimeval(owner.m_limits.readTimeout);
        const auto write = toTimeval(owner.m_limits.writeTimeout);
        bufferevent_set_timeouts(events, &read, &write);
        bufferevent_setcb(events, &Loop::onRead, &Loop::onWrite, &Loop::onEvent, connection.get());
        bufferevent_enable(events, EV_READ | EV_WRITE);
        loop.connections.emplace(connection->id, std::move(connection));
    }

    static void onWake(evutil_socket_t fd, short, void* context)
    {
        auto& loop = *static_cast<Loop*>(context);
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
        std::vector<Finished> done;
        std::vector<std::pair<evutil_socket_t, std::string>> handed;
        bool stop = false;
        {
            std::lock_guard lock(loop.mutex);
            done.swap(loop.finished);
            handed.swap(loop.handed);
            stop = loop.stopping;
        }
        if (stop) {
            for (const auto& [socket, peer] : handed) {
                ::close(socket);
            }
            event_base_loopbreak(loop.base);
            return;
        }
        for (auto& [socket, peer] : handed) {
            loop.adopt(socket, std::move(peer));
        }
        for (auto& answer : done) {
            const auto found = loop.connections.find(answer.connection);
            if (found == loop.connections.end()) {
                continue; // the client went away meanwhile
            }
            auto& c = *found->second;
            loop.send(c, answer.bytes, answer.close);
            if (c.state == Connection::State::Head) {
                bufferevent_enable(c.events, EV_READ);
                loop.process(c);
            }
        }
    }
};

HttpServer::HttpServer(
    std::vector<Route> routes, const ServeConfig& config, const Clock& clock, Metrics* metrics, HttpLimits limits)
    : m_config(config)
    , m_limits(limits)
    , m_router(std::make_unique<Router>(std::move(routes), config, clock, metrics))
{
    if (!config.tlsCert.empty()) {
        m_tls = SSL_CTX_new(TLS_server_method());
        if (m_tls == nullptr || SSL_CTX_use_certificate_chain_file(m_tls, config.tlsCert.c_str()) != 1
            || SSL_CTX_use_PrivateKey_file(m_tls, config.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_check_private_key(m_tls) != 1) {
            if (m_tls != nullptr) {
                SSL_CTX_free(m_tls);
            }
            throw ConfigError("cannot load the TLS certificate or key");
        }
        SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION);
        SSL_CTX_set_mode(m_tls, SSL_MODE_RELEASE_BUFFERS);
    }
    if (m_limits.loops == 0) {
        m_limits.loops = std::max(1U, std::thread::hardware_concurrency());
    }
    if (m_limits.hashingThreads == 0) {
        // More threads than hashing slots: the extra ones wait inside the hasher, which bounds
        // that wait and answers 503 past it, as it does for every caller.
        m_limits.hashingThreads = static_cast<std::size_t>(std::max(4, config.hashConcurrency * 4));
    }
}

HttpServer::~HttpServer()
{
    stop();
    m_loops.clear();
    if (m_tls != nullptr) {
        SSL_CTX_free(m_tls);
    }
}

void HttpServer::start()
{
    for (std::size_t i = 0; i < m_limits.loops; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->server = this;
        loop->base = event_base_new();
        loop->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (loop->base == nullptr || loop->wakeFd < 0) {
            throw std::runtime_error("cannot create an event loop");
        }
        loop->wake = event_new(loop->base, loop->wakeFd, EV_READ | EV_PERSIST, &Loop::onWake, loop.get());
        event_add(loop->wake, nullptr);
        m_loops.push_back(std::move(loop));
    }

    // The first loop accepts for all of them.
    const auto& host = m_config.listen.host;
    const auto where = host + ":" + std::to_string(m_config.listen.port);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(m_config.listen.port).c_str(), &hints, &found) != 0
        || found == nullptr) {
        throw ConfigError("cannot listen on " + where);
    }
    auto& first = *m_loops.front();
    first.listener = evconnlistener_new_bind(first.base, &Loop::onAccept, &first,
        LEV_OPT_CLOSE_ON_FREE | LEV_OPT_CLOSE_ON_EXEC | LEV_OPT_REUSEABLE, 4096, found->ai_addr,
        static_cast<int>(found->ai_addrlen));
    ::freeaddrinfo(found);
    if (first.listener == nullptr) {
        throw ConfigError("cannot listen on " + where);
    }
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    ::getsockname(evconnlistener_get_fd(first.listener), reinterpret_cast<sockaddr*>(&bound), &length);
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    m_pool = std::make_unique<WorkPool>(m_limits.hashingThreads, CpuShare::Leftover);
    for (auto& loop : m_loops) {
        loop->thread = std::thread([base = loop->base] { event_base_dispatch(base); });
    }
    m_started = true;
}

void HttpServer::stop()
{
    if (!m_started || m_stopped) {
        return;
    }
    m_stopped = true;
    for (auto& loop : m_loops) {
        {
            std::lock_guard lock(loop->mutex);
            loop->stopping = true;
        }
        loop->signal();
    }
    for (auto& loop : m_loops) {
        loop->thread.join();
    }
    // No loop runs now: answers finished from here on are never written.
    m_pool->stop();
    for (auto& loop : m_loops) {
        for (auto& [id, connection] : loop->connections) {
            bufferevent_free(connection->events);
        }
        loop->connections.clear();
        if (loop->listener != nullptr) {
            evconnlistener_free(loop->listener);
        }
        loop->listener = nullptr;
    }
}

} // namespace quillkey::cloud
