/*
 * Maps requests to routes and turns route results into answer bytes. The constructor prepares each
 * route pattern once, and match tries the routes in their given order. answer, busy and refuse all
 * end in finish, which stamps the date, chooses gzip, serializes the answer, and records metrics
 * and a log line. run checks and parses a JSON body when the route requires one, calls the
 * handler, and turns exceptions into error answers.
 */
#include "http_router.h"

#include "crypto.h"
#include "log.h"
#include "store/database.h"

namespace quillkey::cloud {

namespace {

constexpr const char* kBadJson = "请求内容不是有效的 JSON";
constexpr const char* kNeedsJson = "请求内容必须是 JSON（application/json）";
constexpr const char* kNotFound = "请求的接口不存在";
constexpr const char* kBusy = "服务繁忙，请稍后重试";
constexpr const char* kInternal = "服务器内部错误，请稍后重试";
constexpr std::size_t kMaxHeaders = 64;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

HttpAnswer toAnswer(const Reply& reply)
{
    HttpAnswer answer;
    answer.status = reply.status;
    answer.retryAfter = reply.retryAfter;
    if (reply.text) {
        answer.body = *reply.text;
    } else if (reply.body) {
        answer.body = reply.body->dump();
    }
    return answer;
}

HttpAnswer errorAnswer(int status, const char* message, int retryAfter = 0)
{
    return toAnswer(ApiError(status, message, retryAfter).reply());
}

} // namespace

Router::Router(std::vector<Route> routes, const ServeConfig& config, const Clock& clock, Metrics* metrics)
    : m_routes(std::move(routes))
    , m_config(config)
    , m_clock(clock)
    , m_metrics(metrics)
{
    // The Compiled entries point into m_routes, which is already moved into place by this point.
    for (const auto& route : m_routes) {
        const std::string pattern = route.pattern;
        // A pattern with none of these characters is compared as a plain string, while any other
        // pattern is compiled once as a regex. For example, "/v1/health" is literal and
        // "/v1/items/([0-9]+)" is a regex.
        const bool literal = pattern.find_first_of("\\^$.|?*+()[]{}") == std::string::npos;
        m_compiled.push_back(Compiled {&route, route.method, literal ? pattern : std::string(),
            literal ? std::regex() : std::regex(pattern, std::regex::ECMAScript | std::regex::optimize)});
    }
}

Router::Match Router::match(const HttpRequest& request) const
{
    // HEAD is matched as GET, and the first matching route wins. A literal route needs exact
    // equality, and a regex route must match the whole path. Example: "/v1/items/([0-9]+)" against
    // "/v1/items/42" captures {"42"}.
    const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
    Match found;
    for (const auto& candidate : m_compiled) {
        if (candidate.method != method) {
            continue;
        }
        if (!candidate.literal.empty()) {
            if (candidate.literal == request.path) {
                found.route = candidate.route;
                return found;
            }
            continue;
        }
        std::smatch groups;
        if (std::regex_match(request.path, groups, candidate.pattern)) {
            found.route = candidate.route;
            for (std::size_t i = 1; i < groups.size(); ++i) {
                found.captures.push_back(groups[i].str());
            }
            return found;
        }
    }
    // With no match, route stays null, and answer turns that into 404.
    return found;
}

std::string Router::clientAddress(const HttpRequest& request, const std::string& peer) const
{
    if (m_config.behindTlsProxy) {
        // The proxy appends the address it saw; earlier entries come from the client and are not trusted.
        const auto forwarded = request.header("X-Forwarded-For");
        if (!forwarded.empty()) {
            // Only the last entry is taken: "a, b" gives "b". An empty entry, or one over 64
            // characters, falls back to the socket peer.
            const auto comma = forwarded.rfind(',');
            auto last = trimSpaces(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
            if (!last.empty() && last.size() <= 64) {
                return last;
            }
        }
    }
    return peer;
}

HttpAnswer Router::run(const Route& route, const std::vector<std::string>& captures, const HttpRequest& request,
    const std::string& peer) const
{
    try {
        Json parsed = Json::object();
        // A route that does not require a body gets an empty JSON object. A required body is
        // checked for the content type (415) before it is parsed (400).
        if (route.body == Body::Required) {
            if (!isJsonContentType(request.header("Content-Type"))) {
                return errorAnswer(415, kNeedsJson);
            }
            // With exceptions off, a parse failure gives a discarded value instead of throwing.
            parsed = Json::parse(request.body, nullptr, false);
            if (parsed.is_discarded()) {
                return errorAnswer(400, kBadJson);
            }
        }
        RequestContext context;
        context.client = clientAddress(request, peer);
        if (request.hasHeader("Authorization")) {
            context.authorization = request.header("Authorization");
        }
        return toAnswer(route.handle(RouteCall {captures, parsed, context}));
    } catch (const ApiError& error) {
        return toAnswer(error.reply());
    } catch (const HasherBusy&) {
        return errorAnswer(503, kBusy, 5);
    } catch (const DbBusy&) {
        return errorAnswer(503, kBusy, 5);
    } catch (const std::exception& error) {
        logEvent(LogLevel::Error, "request_failed", {{"route", route.name}, {"error", error.what()}});
        return errorAnswer(500, kInternal);
    }
}

std::string Router::answer(
    const Match& match, const HttpRequest& request, const std::string& peer, AnswerFraming framing, Started start) const
{
    // Too many or too large headers are refused before any route runs.
    if (request.headers.size() > kMaxHeaders || request.headerBytes > kMaxHeaderBytes) {
        return finish(errorAnswer(431, kHeadersTooLarge), nullptr, request, peer, framing, start);
    }
    if (match.route == nullptr) {
        return finish(errorAnswer(404, kNotFound), nullptr, request, peer, framing, start);
    }
    return finish(run(*match.route, match.captures, request, peer), match.route->name, request, peer, framing, start);
}

std::string Router::busy(
    const Route& route, const HttpRequest& request, const std::string& peer, AnswerFraming framing, Started start) const
{
    return finish(errorAnswer(503, kBusy, 5), route.name, request, peer, framing, start);
}

std::string Router::refuse(int status, const char* message, const HttpRequest& request, const std::string& peer,
    AnswerFraming framing, Started start) const
{
    return finish(errorAnswer(status, message), nullptr, request, peer, framing, start);
}

std::string Router::finish(const HttpAnswer& answer, const char* route, const HttpRequest& request,
    const std::string& peer, AnswerFraming framing, Started start) const
{
    // framing is a copy, so setting the date and gzip here does not touch the caller's.
    framing.date = httpDate(m_clock.now());
    framing.gzip = acceptsGzip(request.joinedHeader("Accept-Encoding"));
    auto bytes = serializeAnswer(answer, framing);
    // Counted before it is written: a client that has the answer also finds it counted.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (m_metrics != nullptr) {
        m_metrics->observe(request.method, route, answer.status,
            std::chrono::duration_cast<std::chrono::duration<double>>(elapsed).count());
    }
    if (requestLogging()) {
        Json fields = Json::object();
        fields["method"] = request.method;
        // The route, not the path: paths may carry account ids.
        fields["route"] = route != nullptr ? route : "(none)";
        fields["status"] = answer.status;
        // Microseconds divided by 1000.0 keep fractional milliseconds: 1532 µs logs as 1.532.
        fields["ms"] = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000.0;
        fields["client"] = clientAddress(request, peer);
        logEvent(LogLevel::Info, "request", fields);
    }
    return bytes;
}

} // namespace quillkey::cloud
