#pragma once

#include "config.h"
#include "service.h"

#include <httplib.h>
#include <memory>
#include <thread>

namespace quillkey::cloud {

// The route table and the production settings of cpp-httplib.
class HttpServer
{
public:
    HttpServer(CloudService& service, const ServeConfig& config);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket (port 0 picks a free port) and serves on a background thread.
    void start();
    void stop();
    [[nodiscard]] int port() const { return m_port; }

    static constexpr std::size_t kMaxBody = 64 * 1024;

private:
    void routes();
    std::string clientAddress(const httplib::Request& request) const;

    CloudService& m_service;
    const ServeConfig& m_config;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace quillkey::cloud
