#include "app.h"

#include "clock.h"
#include "crypto.h"
#include "database.h"
#include "http_server.h"
#include "log.h"
#include "mailer.h"
#include "migrations.h"
#include "service.h"

#include <csignal>
#include <curl/curl.h>

namespace quillkey::cloud {

void initProcess()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initCrypto();
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // A client that hangs up mid-answer must not kill the process.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

App::App(ServeConfig config, std::shared_ptr<const Clock> clock)
    : m_config(std::move(config))
    , m_clock(std::move(clock))
{
    initProcess();
    validateServe(m_config);
    setRequestLogging(m_config.logRequests);
    if (!m_clock) {
        m_clock = std::make_shared<SystemClock>(m_config.clockFile);
    }
    m_database = openDatabase(m_config.database, m_config.dbPoolSize);
    runMigrations(*m_database);
    m_key = std::make_unique<DataKey>(DataKey::loadOrCreate(m_config.dataKeyFile));
    if (!m_config.mailOutbox.empty()) {
        m_mailer = std::make_unique<OutboxMailer>(m_config.mailOutbox);
    } else {
        m_mailer = std::make_unique<SmtpMailer>(
            SmtpSettings {m_config.smtpUrl, m_config.smtpUsername, m_config.smtpPassword, m_config.mailFrom});
    }
    m_hasher = std::make_unique<PasswordHasher>(m_config.hashConcurrency, std::chrono::seconds(10));
    ServiceLimits limits;
    limits.maxAccounts = m_config.maxAccounts;
    m_service = std::make_unique<CloudService>(*m_database, *m_clock, *m_mailer, *m_key, *m_hasher, limits);
    m_service->checkDataKey();
    m_http = std::make_unique<HttpServer>(*m_service, m_config);
}

App::~App()
{
    stop();
}

void App::start()
{
    m_http->start();
    m_pruner = std::thread([this] { pruneLoop(); });
    Json fields = Json::object();
    fields["address"] = m_config.listen.host + ":" + std::to_string(m_http->port());
    fields["port"] = m_http->port();
    fields["tls"] = !m_config.tlsCert.empty();
    fields["database"] = m_database->describe();
    fields["mail"] = m_config.mailOutbox.empty() ? "smtp" : "outbox";
    if (!m_config.mailOutbox.empty()) {
        fields["outbox"] = m_config.mailOutbox;
    }
    logEvent(LogLevel::Info, "listening", fields);
}

void App::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_http) {
        m_http->stop();
    }
    if (m_pruner.joinable()) {
        m_pruner.join();
    }
}

int App::port() const
{
    return m_http->port();
}

void App::pruneLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::minutes(1), [this] { return m_stopping; })) {
        lock.unlock();
        try {
            m_service->prune();
        } catch (const std::exception& error) {
            logEvent(LogLevel::Warning, "prune_failed", {{"error", error.what()}});
        }
        lock.lock();
    }
}

} // namespace quillkey::cloud
