#pragma once

#include "config.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quillkey::cloud {

class Store;
struct Services;
class DataKey;
class HttpServer;
class Metrics;
class MetricsServer;
class Mailer;
class PasswordHasher;
class Clock;

// The running service: storage (migrated), data key, mail, password hashing, the HTTP server and
// a background pruner. Used by `quillkey-cloud serve` and by the tests in-process.
class App
{
public:
    // `clock` replaces the system clock (and --clock-file) for in-process tests.
    explicit App(ServeConfig config, std::shared_ptr<const Clock> clock = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void start();
    void stop();
    [[nodiscard]] int port() const;
    // The port of GET /metrics, 0 without --metrics-listen.
    [[nodiscard]] int metricsPort() const;
    [[nodiscard]] const ServeConfig& config() const { return m_config; }

private:
    void pruneLoop();
    [[nodiscard]] std::string renderMetrics() const;

    ServeConfig m_config;
    std::shared_ptr<const Clock> m_clock;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<DataKey> m_key;
    std::unique_ptr<Mailer> m_mailer;
    std::unique_ptr<PasswordHasher> m_hasher;
    std::unique_ptr<Services> m_services;
    std::unique_ptr<Metrics> m_metrics;
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<MetricsServer> m_metricsServer;
    std::thread m_pruner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

// Process-wide set-up done once: libsodium, libcurl, ignoring SIGPIPE.
void initProcess();

} // namespace quillkey::cloud
