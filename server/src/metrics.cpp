/*
 * Counts answered requests by method, route and status and keeps a latency histogram per route,
 * all under one mutex, then renders them with gauge readings supplied by the caller as Prometheus
 * text. observe is called once per answered request; render takes the same lock, so a scrape sees
 * one consistent snapshot. MetricsServer owns an httplib server running on its own thread that
 * answers GET /metrics by calling the render function it was given; start binds and launches it,
 * stop and the destructor shut it down.
 */
#include "metrics.h"

#include "config.h"

#include <chrono>
#include <httplib.h>
#include <sstream>

namespace quillkey::cloud {

namespace {

// Label values are routes and methods of our own table; escaped all the same.
std::string label(const std::string& value)
{
    // A backslash or double quote gets a backslash put before it, so a"b is written as a\"b.
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c == '\n' ? 'n' : c;
    }
    return out;
}

} // namespace

void Metrics::observe(const std::string& method, const char* route, int status, double seconds)
{
    // A request that matched no route arrives with a null route and is counted under "(none)", so
    // unknown paths never create new series.
    const std::string name = route != nullptr ? route : "(none)";
    std::lock_guard lock(m_mutex);
    ++m_requests[{method, name, status}];
    auto& latency = m_latency[name];
    // Buckets are cumulative: every bucket whose bound is at least the duration is incremented.
    // For example 0.03 seconds increments the seven buckets from 0.05 up to 5.0.
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) {
            ++latency.buckets[i];
        }
    }
    ++latency.count;
    latency.sum += seconds;
}

std::string Metrics::render(const Gauges& gauges) const
{
    std::ostringstream out;
    out << "# HELP quillkey_http_requests_total Requests answered, by route and status.\n"
           "# TYPE quillkey_http_requests_total counter\n";
    // The header text goes into the local stream first; every read of the two maps happens under
    // the lock.
    std::lock_guard lock(m_mutex);
    for (const auto& [key, count] : m_requests) {
        const auto& [method, route, status] = key;
        out << "quillkey_http_requests_total{method=\"" << label(method) << "\",route=\"" << label(route)
            << "\",status=\"" << status << "\"} " << count << "\n";
    }
    out << "# HELP quillkey_http_request_duration_seconds Time from the request's headers to its answer.\n"
           "# TYPE quillkey_http_request_duration_seconds histogram\n";
    for (const auto& [route, latency] : m_latency) {
        const auto prefix = "quillkey_http_request_duration_seconds_bucket{route=\"" + label(route) + "\",le=\"";
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            out << prefix << kBuckets[i] << "\"} " << latency.buckets[i] << "\n";
        }
        // The +Inf bucket is the total count, since every observation falls under it, including
        // those above 5 seconds that no finite bucket counted.
        out << prefix << "+Inf\"} " << latency.count << "\n";
        out << "quillkey_http_request_duration_seconds_sum{route=\"" << label(route) << "\"} " << latency.sum << "\n";
        out << "quillkey_http_request_duration_seconds_count{route=\"" << label(route) << "\"} " << latency.count
            << "\n";
    }
    // Writes the HELP and TYPE lines and one sample; value is generic so int, std::uint64_t and
    // std::size_t readings all print as numbers.
    auto gauge = [&out](const char* name, const char* type, const char* help, auto value) {
        out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n"
            << name << " " << value << "\n";
    };
    gauge("quillkey_password_hashes_waiting", "gauge", "Password hashes waiting for a slot.", gauges.hashesWaiting);
    gauge("quillkey_password_hashes_running", "gauge", "Password hashes being computed.", gauges.hashesRunning);
    gauge("quillkey_db_pool_waits_total", "counter", "Transactions that waited for a free database connection.",
        gauges.poolWaits);
    gauge(
        "quillkey_db_pool_waiting", "gauge", "Transactions waiting for a database connection now.", gauges.poolWaiting);
    gauge("quillkey_db_pool_timeouts_total", "counter", "Transactions refused because no connection became free.",
        gauges.poolTimeouts);
    gauge("quillkey_mail_queue_length", "gauge", "Mails waiting to be delivered.", gauges.mailQueued);
    gauge("quillkey_mail_failures_total", "counter", "Mails given up on or not written.", gauges.mailFailures);
    return out.str();
}

MetricsServer::MetricsServer(std::string host, int port, std::function<std::string()> render)
    : m_host(std::move(host))
    , m_port(port)
    , m_server(std::make_unique<httplib::Server>())
{
    // Requests on this listener are served by a pool of two threads, apart from the public API's
    // threads.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(2); };
    // A client that sends nothing for 5 seconds has its read ended.
    m_server->set_read_timeout(5, 0);
    m_server->Get("/metrics", [render = std::move(render)](const httplib::Request&, httplib::Response& response) {
        response.set_content(render(), "text/plain; version=0.0.4; charset=utf-8");
    });
}

MetricsServer::~MetricsServer()
{
    stop();
}

void MetricsServer::start()
{
    // Port 0 asks for any free port; the chosen one is stored so port() reports the real value. A
    // failed bind throws ConfigError.
    if (m_port == 0) {
        m_port = m_server->bind_to_any_port(m_host);
        if (m_port <= 0) {
            throw ConfigError("cannot listen for metrics on " + m_host);
        }
    } else if (!m_server->bind_to_port(m_host, m_port)) {
        throw ConfigError("cannot listen for metrics on " + m_host + ":" + std::to_string(m_port));
    }
    // listen_after_bind blocks, so it runs on m_thread. The loop then waits up to 5000 times 1 ms,
    // about 5 seconds, for the server to report running; if it never does, start still returns
    // without an error.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MetricsServer::stop()
{
    // The joinable check makes stop harmless before start or when called twice, as the destructor
    // also calls it.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

} // namespace quillkey::cloud
