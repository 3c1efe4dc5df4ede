#include "app.h"

#include "clock.h"
#include "crypto.h"
#include "http_server.h"
#include "log.h"
#include "mailer.h"
#include "metrics.h"
#include "services/services.h"
#include "store/store.h"

#include <csignal>
#include <curl/curl.h>
#include <malloc.h>

namespace quillkey::cloud {

void initProcess()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initCrypto();
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // A client that hangs up mid-answer must not kill the process.
        std::signal(SIGPIPE, SIG_IGN);
        // Every gzip answer allocates and frees a few hundred KiB of compressor state. With glibc's
        // defaults each free hands that memory back to the kernel (madvise, a TLB flush on every
        // core) and the next answer faults it in again, which cost more than the request itself.
        // Keep a few MiB of free memory per arena, and take blocks up to 1 MiB (large account
        // lists) from the arenas rather than from a fresh mapping each time.
        mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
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
    m_store = openStore(m_config.database, m_config.dbPoolSize);
    m_store->migrate();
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
    m_services = std::make_unique<Services>(ServiceContext {*m_store, *m_clock, *m_mailer, *m_key, *m_hasher, limits});
    m_services->maintenance.checkDataKey();
    m_metrics = std::make_unique<Metrics>();
    m_http = std::make_unique<HttpServer>(routeTable(*m_services), m_config, *m_clock, m_metrics.get());
    if (m_config.metricsListen) {
        m_metricsServer = std::make_unique<MetricsServer>(
            m_config.metricsListen->host, m_config.metricsListen->port, [this] { return renderMetrics(); });
    }
}

App::~App()
{
    stop();
}

std::string App::renderMetrics() const
{
    Gauges gauges;
    gauges.hashesWaiting = m_hasher->waiting();
    gauges.hashesRunning = m_hasher->running();
    const auto pool = m_store->poolStats();
    gauges.poolWaits = pool.waits;
    gauges.poolWaiting = pool.waiting;
    gauges.poolTimeouts = pool.timeouts;
    gauges.mailQueued = m_mailer->queued();
    gauges.mailFailures = m_mailer->failures();
    return m_metrics->render(gauges);
}

void App::start()
{
    m_http->start();
    if (m_metricsServer) {
        m_metricsServer->start();
    }
    m_pruner = std::thread([this] { pruneLoop(); });
    Json fields = Json::object();
    fields["address"] = m_config.listen.host + ":" + std::to_string(m_http->port());
    fields["port"] = m_http->port();
    fields["tls"] = !m_config.tlsCert.empty();
    if (m_metricsServer) {
        fields["metrics_port"] = m_metricsServer->port();
    }
    fields["database"] = m_store->describe();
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
    if (m_metricsServer) {
        m_metricsServer->stop();
    }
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

int App::metricsPort() const
{
    return m_metricsServer ? m_metricsServer->port() : 0;
}

void App::pruneLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::minutes(1), [this] { return m_stopping; })) {
        lock.unlock();
        try {
            m_services->maintenance.prune();
        } catch (const std::exception& error) {
            logEvent(LogLevel::Warning, "prune_failed", {{"error", error.what()}});
        }
        lock.lock();
    }
}

} // namespace quillkey::cloud
