#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

namespace httplib {
class Server;
}

namespace quillkey::cloud {

// Readings taken when /metrics is asked for.
struct Gauges
{
    int hashesWaiting = 0;
    int hashesRunning = 0;
    std::uint64_t poolWaits = 0; // acquisitions that had to wait for a connection
    int poolWaiting = 0;
    std::uint64_t poolTimeouts = 0;
    std::size_t mailQueued = 0;
    std::uint64_t mailFailures = 0;
};

// Request counts by route and status and a latency histogram by route, in the Prometheus text format.
class Metrics
{
public:
    static constexpr std::array<double, 12> kBuckets
        = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0};

    void observe(const std::string& method, const char* route, int status, double seconds);
    [[nodiscard]] std::string render(const Gauges& gauges) const;

private:
    struct Latency
    {
        std::array<std::uint64_t, kBuckets.size()> buckets {};
        std::uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::tuple<std::string, std::string, int>, std::uint64_t> m_requests;
    std::map<std::string, Latency> m_latency;
};

// GET /metrics on its own listener (loopback only), apart from the public API.
class MetricsServer
{
public:
    MetricsServer(std::string host, int port, std::function<std::string()> render);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    void start();
    void stop();
    [[nodiscard]] int port() const { return m_port; }

private:
    std::string m_host;
    int m_port;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
};

} // namespace quillkey::cloud
