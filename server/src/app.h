#pragma once

#include "config.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quillkey::cloud {

class CloudService;
class Database;
class DataKey;
class HttpServer;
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
    [[nodiscard]] const ServeConfig& config() const { return m_config; }

private:
    void pruneLoop();

    ServeConfig m_config;
    std::shared_ptr<const Clock> m_clock;
    std::unique_ptr<Database> m_database;
    std::unique_ptr<DataKey> m_key;
    std::unique_ptr<Mailer> m_mailer;
    std::unique_ptr<PasswordHasher> m_hasher;
    std::unique_ptr<CloudService> m_service;
    std::unique_ptr<HttpServer> m_http;
    std::thread m_pruner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

// Process-wide set-up done once: libsodium, libcurl, ignoring SIGPIPE.
void initProcess();

} // namespace quillkey::cloud
