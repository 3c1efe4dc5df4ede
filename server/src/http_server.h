#pragma once

#include "clock.h"
#include "config.h"
#include "metrics.h"
#include "routes.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

using SSL_CTX = struct ssl_ctx_st;

namespace quillkey::cloud {

class Router;
class WorkPool;

// The front end's timing and sizing; tests shorten the timeouts.
struct HttpLimits
{
    // Longest silence while a request is being read, and between requests on a kept connection.
    std::chrono::milliseconds readTimeout {5000};
    // Longest wait for a client to take more of an answer.
    std::chrono::milliseconds writeTimeout {5000};
    int maxRequestsPerConnection = 1000;
    // Event loops; 0: one per core.
    std::size_t loops = 0;
    // Threads for the password-hashing routes; 0: from the hashing concurrency.
    std::size_t hashingThreads = 0;
    // Requests of those routes waiting for a thread; more are answered 503 at once. 0: as many as
    // the hashing slots finish in about the time the hasher lets a caller wait (10 s).
    std::size_t hashingQueue = 0;
};

// The public HTTP(S) listener: event loops (libevent), one per core, each owning the connections
// handed to it in turn by the one that accepts. A loop reads requests and answers the quick routes
// itself; routes that hash a password run on a small pool of lower-priority threads and their
// answers are written by the loop that owns the connection. A slow or idle client costs a little
// memory, never a thread.
class HttpServer
{
public:
    // `metrics`, if given, counts every answer. Every answer carries the `clock`'s time in its Date
    // header (clients compare it with their own clock).
    HttpServer(std::vector<Route> routes, const ServeConfig& config, const Clock& clock, Metrics* metrics = nullptr,
        HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket (port 0 picks a free port) and serves on background threads.
    void start();
    // Closes the listeners and every connection; answers still being computed are dropped.
    void stop();
    [[nodiscard]] int port() const { return m_port; }

    static constexpr std::size_t kMaxBody = 64 * 1024;

    struct Loop;
    struct Connection;

private:
    const ServeConfig& m_config;
    HttpLimits m_limits;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<WorkPool> m_pool;
    std::vector<std::unique_ptr<Loop>> m_loops;
    SSL_CTX* m_tls = nullptr;
    int m_maxConnections; // open at once; more are closed when accepted
    std::atomic<int> m_open {0};
    std::size_t m_nextLoop = 0; // round-robin hand-over of accepted connections
    int m_port = 0;
    bool m_started = false;
    bool m_stopped = false;
};

} // namespace quillkey::cloud
