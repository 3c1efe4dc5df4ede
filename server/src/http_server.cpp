#include "http_server.h"

#include "connection_pool.h"
#include "crypto.h"
#include "log.h"

#include <algorithm>
#include <chrono>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <thread>

namespace quillkey::cloud {

namespace {

constexpr const char* kBadJson = "请求内容不是有效的 JSON";
constexpr const char* kNeedsJson = "请求内容必须是 JSON（application/json）";
constexpr const char* kNotFound = "请求的接口不存在";
constexpr const char* kTooLarge = "请求内容过大";
constexpr const char* kBusy = "服务繁忙，请稍后重试";
constexpr const char* kInternal = "服务器内部错误，请稍后重试";
constexpr const char* kHeadersTooLarge = "请求头过大";
constexpr std::size_t kMaxHeaders = 64;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// Exposes the listening socket, which cpp-httplib keeps to subclasses, to raise its backlog.
template<class Base> class TunedServer : public Base
{
public:
    using Base::Base;
    [[nodiscard]] int listeningSocket() const { return this->svr_sock_; }
};

struct RequestClock
{
    std::chrono::steady_clock::time_point start;
    const char* route = nullptr;
};
thread_local RequestClock t_request;

void writeReply(httplib::Response& response, const Reply& reply)
{
    response.status = reply.status;
    if (reply.retryAfter > 0) {
        response.set_header("Retry-After", std::to_string(reply.retryAfter));
    }
    if (reply.text) {
        response.set_content(*reply.text, "application/json");
    } else if (reply.body) {
        response.set_content(reply.body->dump(), "application/json");
    }
}

void writeError(httplib::Response& response, int status, const char* message, int retryAfter = 0)
{
    writeReply(response, ApiError(status, message, retryAfter).reply());
}

std::string lowerAscii(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string trimSpaces(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// application/json, optionally with charset=utf-8; nothing else.
bool isJsonContentType(const std::string& header)
{
    const auto semicolon = header.find(';');
    if (lowerAscii(trimSpaces(header.substr(0, semicolon))) != "application/json") {
        return false;
    }
    if (semicolon == std::string::npos) {
        return true;
    }
    const auto parameter = lowerAscii(trimSpaces(header.substr(semicolon + 1)));
    return parameter.empty() || parameter == "charset=utf-8" || parameter == "charset=\"utf-8\"";
}

// The codings of an Accept-Encoding value without brotli. cpp-httplib compresses with brotli at
// its highest quality whenever a client accepts it: milliseconds of CPU for every answer, even one
// of a hundred bytes, which was most of the service's time per request. Without "br" the library
// falls back to gzip, which costs a small fraction of that; the decoded body is the same.
std::string withoutBrotli(const std::string& accepted)
{
    std::string kept;
    std::size_t start = 0;
    while (start <= accepted.size()) {
        const auto comma = std::min(accepted.find(',', start), accepted.size());
        const auto coding = trimSpaces(accepted.substr(start, comma - start));
        const auto name = lowerAscii(trimSpaces(coding.substr(0, coding.find(';'))));
        if (!coding.empty() && name != "br") {
            kept += (kept.empty() ? "" : ", ") + coding;
        }
        start = comma + 1;
    }
    return kept;
}

} // namespace

HttpServer::HttpServer(std::vector<Route> routes, const ServeConfig& config, const Clock& clock, Metrics* metrics)
    : m_routes(std::move(routes))
    , m_config(config)
    , m_clock(clock)
    , m_metrics(metrics)
{
    if (!config.tlsCert.empty()) {
        auto server = std::make_unique<TunedServer<httplib::SSLServer>>(config.tlsCert.c_str(), config.tlsKey.c_str());
        if (!server->is_valid()) {
            throw ConfigError("cannot load the TLS certificate or key");
        }
        SSL_CTX_set_min_proto_version(server->ssl_context(), TLS1_2_VERSION);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<TunedServer<httplib::Server>>();
    }
    const auto cores = std::max(1U, std::thread::hardware_concurrency());
    const auto maxConnections = static_cast<std::size_t>(config.maxConnections);
    m_server->new_task_queue
        = [cores, maxConnections] { return new ConnectionPool(std::max<std::size_t>(8, cores * 4), maxConnections); };
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_max_count(1000);
    m_server->set_keep_alive_timeout(5);
    m_server->set_read_timeout(5, 0);
    m_server->set_write_timeout(5, 0);
    m_server->set_payload_max_length(kMaxBody);
    m_server->set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    registerRoutes();
}

HttpServer::~HttpServer()
{
    stop();
}

std::string HttpServer::clientAddress(const httplib::Request& request) const
{
    if (m_config.behindTlsProxy) {
        // The proxy appends the address it saw; earlier entries come from the client and are not trusted.
        const auto forwarded = request.get_header_value("X-Forwarded-For");
        if (!forwarded.empty()) {
            const auto comma = forwarded.rfind(',');
            auto last = trimSpaces(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
            if (!last.empty() && last.size() <= 64) {
                return last;
            }
        }
    }
    return request.remote_addr;
}

void HttpServer::handle(const Route& route, const httplib::Request& request, httplib::Response& response) const
{
    t_request.route = route.name;
    try {
        Json parsed = Json::object();
        if (route.body == Body::Required) {
            if (!isJsonContentType(request.get_header_value("Content-Type"))) {
                writeError(response, 415, kNeedsJson);
                return;
            }
            parsed = Json::parse(request.body, nullptr, false);
            if (parsed.is_discarded()) {
                writeError(response, 400, kBadJson);
                return;
            }
        }
        RequestContext context;
        context.client = clientAddress(request);
        if (request.has_header("Authorization")) {
            context.authorization = request.get_header_value("Authorization");
        }
        writeReply(response, route.handle(RouteCall {request, parsed, context}));
    } catch (const ApiError& error) {
        writeReply(response, error.reply());
    } catch (const HasherBusy&) {
        writeError(response, 503, kBusy, 5);
    } catch (const DbBusy&) {
        writeError(response, 503, kBusy, 5);
    } catch (const std::exception& error) {
        logEvent(LogLevel::Error, "request_failed", {{"route", route.name}, {"error", error.what()}});
        writeError(response, 500, kInternal);
    }
}

void HttpServer::registerRoutes()
{
    auto& s = *m_server;
    for (const auto& route : m_routes) {
        const std::string_view method = route.method;
        auto handler = [this, &route](const httplib::Request& request, httplib::Response& response) {
            handle(route, request, response);
        };
        if (method == "GET") {
            s.Get(route.pattern, handler);
        } else if (method == "POST") {
            s.Post(route.pattern, handler);
        } else if (method == "PUT") {
            s.Put(route.pattern, handler);
        } else if (method == "DELETE") {
            s.Delete(route.pattern, handler);
        } else {
            throw std::logic_error(std::string("no such method in the route table: ") + route.method);
        }
    }

    s.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        t_request.start = std::chrono::steady_clock::now();
        t_request.route = nullptr;
        // cpp-httplib bounds each header line (8 KiB) but not their number.
        std::size_t headerBytes = 0;
        for (const auto& [name, value] : request.headers) {
            headerBytes += name.size() + value.size() + 4;
        }
        if (request.headers.size() > kMaxHeaders || headerBytes > kMaxHeaderBytes) {
            writeError(response, 431, kHeadersTooLarge);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library decides the answer's coding from this header after the handler has run; the
        // request it hands over is its own, not a constant, so it may be changed here.
        auto& headers = const_cast<httplib::Request&>(request).headers;
        if (request.has_header("Accept-Encoding")) {
            std::string all;
            const auto [first, last] = headers.equal_range("Accept-Encoding");
            for (auto it = first; it != last; ++it) {
                all += (all.empty() ? "" : ",") + it->second;
            }
            auto accepted = withoutBrotli(all);
            headers.erase("Accept-Encoding");
            if (!accepted.empty()) {
                headers.emplace("Accept-Encoding", std::move(accepted));
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        // Only fill answers that have no body yet (unknown routes, limits enforced by the library).
        if (!response.body.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (response.status == 413) {
            writeError(response, 413, kTooLarge);
        } else if (response.status == 404) {
            writeError(response, 404, kNotFound);
        } else {
            writeError(response, response.status, "请求参数无效，请检查输入内容");
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Runs for every answer once it is final, just before it is written: a client that has the
    // answer also finds it counted.
    s.set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        response.set_header("Date", httpDate(m_clock.now()));
        if (m_metrics != nullptr) {
            const auto elapsed = std::chrono::steady_clock::now() - t_request.start;
            m_metrics->observe(request.method, t_request.route, response.status,
                std::chrono::duration_cast<std::chrono::duration<double>>(elapsed).count());
        }
    });
    s.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        const auto elapsed = std::chrono::steady_clock::now() - t_request.start;
        if (!requestLogging()) {
            t_request.route = nullptr;
            return;
        }
        Json fields = Json::object();
        fields["method"] = request.method;
        // The route, not the path: paths may carry account ids.
        fields["route"] = t_request.route != nullptr ? t_request.route : "(none)";
        fields["status"] = response.status;
        fields["ms"] = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000.0;
        fields["client"] = clientAddress(request);
        logEvent(LogLevel::Info, "request", fields);
        t_request.route = nullptr;
    });
}

void HttpServer::start()
{
    const auto& host = m_config.listen.host;
    if (m_config.listen.port == 0) {
        m_port = m_server->bind_to_any_port(host);
        if (m_port <= 0) {
            throw ConfigError("cannot listen on " + host);
        }
    } else {
        if (!m_server->bind_to_port(host, m_config.listen.port)) {
            throw ConfigError("cannot listen on " + host + ":" + std::to_string(m_config.listen.port));
        }
        m_port = m_config.listen.port;
    }
    // cpp-httplib listens with a backlog of 5; a burst of new connections would then wait for
    // SYN retransmits (a second or more). Listening again only changes the backlog.
    int socket = -1;
    if (auto* plain = dynamic_cast<TunedServer<httplib::Server>*>(m_server.get())) {
        socket = plain->listeningSocket();
    } else if (auto* tls = dynamic_cast<TunedServer<httplib::SSLServer>*>(m_server.get())) {
        socket = tls->listeningSocket();
    }
    if (socket >= 0) {
        ::listen(socket, 4096);
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // listen_after_bind marks the server running right away; wait for it so stop() is safe.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void HttpServer::stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

} // namespace quillkey::cloud
