/*
 * Accepts TCP (optionally TLS) connections and serves them on several libevent loops, one thread
 * each. The first loop's listener accepts every connection, counts it against the open limit and
 * hands it round-robin to a loop, either adopting it at once or queueing it and waking the target
 * through its eventfd. A connection then belongs to that loop alone. Answers computed on the work
 * pool come back through `deliver`, which queues them under the loop's mutex for `onWake` to write
 * on the loop thread. `stop` wakes every loop to break out, joins the threads, stops the pool and
 * then frees what is left.
 */
#include "http_server.h"

#include "http_loop.h"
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

// Splits milliseconds into seconds and microseconds: 5000 gives {5, 0} and 1500 gives {1, 500000}.
timeval toTimeval(std::chrono::milliseconds duration)
{
    return timeval {
        static_cast<time_t>(duration.count() / 1000), static_cast<suseconds_t>(duration.count() % 1000 * 1000)};
}

std::string numericAddress(const sockaddr* address, socklen_t length)
{
    // NI_NUMERICHOST keeps this to formatting, with no DNS lookup on the accept path. On failure
    // the peer is recorded as an empty string.
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host;
}

} // namespace

HttpServer::Loop::~Loop()
{
    // Connections go first, and the base is freed last, because every bufferevent and event was
    // created on that base.
    connections.clear();
    // Sockets handed over but never adopted have no bufferevent yet, so they must be closed
    // directly.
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

void HttpServer::Loop::signal()
{
    // Adds 1 to the eventfd counter. Several signals before the loop wakes merge into one readable
    // event, and `onWake` drains everything queued at that point.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
}

void HttpServer::Loop::deliver(std::uint64_t connection, std::string bytes, bool close)
{
    {
        std::lock_guard lock(mutex);
        // Runs on a pool thread. Only the queue is touched here, and the owning loop does the
        // writing in `onWake`.
        finished.push_back(Finished {connection, std::move(bytes), close});
    }
    signal();
}

void HttpServer::Loop::close(Connection& connection)
{
    // BEV_OPT_CLOSE_ON_FREE makes this free also close the socket.
    bufferevent_free(connection.events);
    connection.events = nullptr;
    server->m_open.fetch_sub(1, std::memory_order_relaxed);
    // Callers must not use `connection` after this call.
    connections.erase(connection.id); // destroys `connection`
}

void HttpServer::Loop::onRead(bufferevent*, void* context)
{
    auto& c = *static_cast<Connection*>(context);
    c.loop->process(c);
}

void HttpServer::Loop::onWrite(bufferevent*, void* context)
{
    auto& c = *static_cast<Connection*>(context);
    // In the Closing state the output has just drained, so the answers owed before the end of
    // input are all written.
    if (c.state == Connection::State::Closing) {
        if (c.loop->server->m_tls != nullptr) {
            c.loop->close(c);
        } else {
            linger(c);
        }
        return;
    }
    // When reading was paused, draining the output resumes it, and the input already buffered is
    // processed without waiting for new bytes.
    if (c.throttled) {
        c.throttled = false;
        bufferevent_enable(c.events, EV_READ);
        c.loop->process(c);
    }
}

void HttpServer::Loop::onEvent(bufferevent*, short what, void* context)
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

void HttpServer::Loop::onAccept(evconnlistener*, evutil_socket_t fd, sockaddr* address, int length, void* context)
{
    auto& loop = *static_cast<Loop*>(context);
    auto& server = *loop.server;
    // `fetch_add` returns the count before this connection. With a limit of 1024 and 1024 open, it
    // returns 1024, so the connection is refused and the increment undone.
    if (server.m_open.fetch_add(1, std::memory_order_relaxed) >= server.m_maxConnections) {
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
    // The accepting loop keeps its own share directly. It needs no lock and no wake.
    if (&target == &loop) {
        loop.adopt(fd, std::move(peer));
        return;
    }
    {
        std::lock_guard lock(target.mutex);
        // The target adopts the socket on its own thread when `onWake` runs.
        target.handed.emplace_back(fd, std::move(peer));
    }
    target.signal();
}

void HttpServer::Loop::adopt(evutil_socket_t fd, std::string peer)
{
    auto& loop = *this;
    auto& owner = *server;
    bufferevent* events = nullptr;
    if (owner.m_tls != nullptr) {
        // With TLS, the bufferevent performs the server handshake before any request is read.
        events = bufferevent_openssl_socket_new(
            loop.base, fd, SSL_new(owner.m_tls), BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
        if (events != nullptr) {
            bufferevent_openssl_set_allow_dirty_shutdown(events, 1);
        }
    } else {
        events = bufferevent_socket_new(loop.base, fd, BEV_OPT_CLOSE_ON_FREE);
    }
    // The count taken in `onAccept` is returned here, because this connection will never reach
    // `close`.
    if (events == nullptr) {
        owner.m_open.fetch_sub(1, std::memory_order_relaxed);
        ::close(fd);
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->loop = &loop;
    connection->events = events;
    // Ids are per loop and never reused, so an answer delivered for a connection that has since
    // closed finds no entry in `onWake`.
    connection->id = loop.nextId++;
    connection->peer = std::move(peer);
    const auto read = toTimeval(owner.m_limits.readTimeout);
    const auto write = toTimeval(owner.m_limits.writeTimeout);
    // The read timeout also covers idle time between requests. When it fires, `onEvent` closes the
    // connection.
    bufferevent_set_timeouts(events, &read, &write);
    // The Connection's address is stable because it lives in a unique_ptr, so it is safe to use as
    // the callback context.
    bufferevent_setcb(events, &Loop::onRead, &Loop::onWrite, &Loop::onEvent, connection.get());
    bufferevent_enable(events, EV_READ | EV_WRITE);
    loop.connections.emplace(connection->id, std::move(connection));
}

void HttpServer::Loop::onWake(evutil_socket_t fd, short, void* context)
{
    auto& loop = *static_cast<Loop*>(context);
    std::uint64_t count = 0;
    // Reading resets the eventfd counter, so the persistent event stops firing until the next
    // `signal`.
    [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
    std::vector<Finished> done;
    std::vector<std::pair<evutil_socket_t, std::string>> handed;
    bool stop = false;
    {
        std::lock_guard lock(loop.mutex);
        // Both queues are taken under the lock and processed outside it, which lets pool threads
        // keep delivering meanwhile.
        done.swap(loop.finished);
        handed.swap(loop.handed);
        stop = loop.stopping;
    }
    // Once stopping, newly handed sockets are closed rather than adopted, and the loop exits its
    // dispatch.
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
        // Head appears to mean the connection is waiting for its next request. Reading is
        // re-enabled, and any request the client already sent behind this one is processed now.
        if (c.state == Connection::State::Head) {
            bufferevent_enable(c.events, EV_READ);
            loop.process(c);
        }
    }
}

HttpServer::HttpServer(
    std::vector<Route> routes, const ServeConfig& config, const Clock& clock, Metrics* metrics, HttpLimits limits)
    : m_config(config)
    , m_limits(limits)
    , m_router(std::make_unique<Router>(std::move(routes), config, clock, metrics))
    , m_maxConnections(config.maxConnections > 0 ? config.maxConnections : 1024)
{
    if (!config.tlsCert.empty()) {
        m_tls = SSL_CTX_new(TLS_server_method());
        // Loads the certificate chain and key and checks that they belong together. On any failure
        // the context is freed before throwing.
        if (m_tls == nullptr || SSL_CTX_use_certificate_chain_file(m_tls, config.tlsCert.c_str()) != 1
            || SSL_CTX_use_PrivateKey_file(m_tls, config.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_check_private_key(m_tls) != 1) {
            if (m_tls != nullptr) {
                SSL_CTX_free(m_tls);
            }
            throw ConfigError("cannot load the TLS certificate or key");
        }
        SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION);
        // Releases idle per-connection TLS buffers, which keeps idle clients cheap.
        SSL_CTX_set_mode(m_tls, SSL_MODE_RELEASE_BUFFERS);
    }
    if (m_limits.loops == 0) {
        // `hardware_concurrency` may report 0, so at least one loop is used.
        m_limits.loops = std::max(1U, std::thread::hardware_concurrency());
    }
    if (m_limits.hashingThreads == 0) {
        // More threads than hashing slots: the extra ones wait inside the hasher, which bounds
        // that wait and answers 503 past it, as it does for every caller.
        m_limits.hashingThreads = static_cast<std::size_t>(std::max(4, config.hashConcurrency * 4));
    }
    if (m_limits.hashingQueue == 0) {
        // For example, a concurrency of 2 allows 256 waiting requests. Zero or negative allows
        // 128.
        m_limits.hashingQueue = static_cast<std::size_t>(std::max(1, config.hashConcurrency) * 128);
    }
}

HttpServer::~HttpServer()
{
    // Every bufferevent, and with it every SSL object, is gone before the SSL_CTX is freed.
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
        // Non-blocking, so `signal` never stalls a pool thread and `onWake` never blocks on an
        // empty counter.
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
    // Only the first resolved address is bound.
    if (::getaddrinfo(host.c_str(), std::to_string(m_config.listen.port).c_str(), &hints, &found) != 0
        || found == nullptr) {
        throw ConfigError("cannot listen on " + where);
    }
    auto& first = *m_loops.front();
    // A backlog of 4096 queues bursts of connections while the first loop is busy.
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
    // Reads back the port actually bound, which is how `port()` reports the free port chosen when
    // 0 was configured.
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    // The pool exists before any loop thread runs, so the first request can already use it.
    m_pool = std::make_unique<WorkPool>(m_limits.hashingThreads, CpuShare::Leftover);
    for (auto& loop : m_loops) {
        // Each thread dispatches until `onWake` sees `stopping` and breaks its loop.
        loop->thread = std::thread([base = loop->base] { event_base_dispatch(base); });
    }
    m_started = true;
}

void HttpServer::stop()
{
    // Safe to call twice, and from the destructor after an explicit stop. A server that never
    // started has nothing to stop.
    if (!m_started || m_stopped) {
        return;
    }
    m_stopped = true;
    for (auto& loop : m_loops) {
        {
            std::lock_guard lock(loop->mutex);
            // Set under the mutex so that `onWake` reads it together with the handed sockets.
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
            // Freeing the bufferevent closes the socket, and clearing the map afterwards destroys
            // the Connection objects.
            bufferevent_free(connection->events);
        }
        loop->connections.clear();
        if (loop->listener != nullptr) {
            evconnlistener_free(loop->listener);
        }
        // Reset so that `~Loop` does not free the listener a second time.
        loop->listener = nullptr;
    }
}

} // namespace quillkey::cloud
