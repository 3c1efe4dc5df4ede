#pragma once

#include "clock.h"
#include "config.h"
#include "metrics.h"
#include "routes.h"

#include <httplib.h>
#include <memory>
#include <thread>

namespace quillkey::cloud {

// The route table and the production settings of cpp-httplib.
class HttpServer
{
public:
    // `metrics`, if given, counts every answer. Every answer carries the `clock`'s time in its Date
    // header (clients compare it with their own clock).
    HttpServer(std::vector<Route> routes, const ServeConfig& config, const Clock& clock, Metrics* metrics = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket (port 0 picks a free port) and serves on a background thread.
    void start();
    void stop();
    [[nodiscard]] int port() const { return m_port; }

    static constexpr std::size_t kMaxBody = 64 * 1024;

private:
    void registerRoutes();
    void handle(const Route& route, const httplib::Request& request, httplib::Response& response) const;
    std::string clientAddress(const httplib::Request& request) const;

    const std::vector<Route> m_routes;
    const ServeConfig& m_config;
    const Clock& m_clock;
    Metrics* m_metrics;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace quillkey::cloud
