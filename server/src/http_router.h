#pragma once

#include "clock.h"
#include "config.h"
#include "http_message.h"
#include "metrics.h"
#include "routes.h"

#include <chrono>
#include <regex>

namespace quillkey::cloud {

// Turns a request that has been read completely into the bytes of its answer: the route table,
// the JSON body rules, the error answers, the Date of the service's clock, metrics and the request
// log. Thread-safe (the event loops and the hashing pool call it at once).
class Router
{
public:
    Router(std::vector<Route> routes, const ServeConfig& config, const Clock& clock, Metrics* metrics);

    struct Match
    {
        const Route* route = nullptr; // none: 404
        std::vector<std::string> captures;
    };
    // HEAD is answered as GET without the body.
    [[nodiscard]] Match match(const HttpRequest& request) const;

    using Started = std::chrono::steady_clock::time_point;
    // Runs the route's handler, or answers 404 without a route.
    [[nodiscard]] std::string answer(const Match& match, const HttpRequest& request, const std::string& peer,
        AnswerFraming framing, Started start) const;
    // 503 for a request of `route` that cannot even wait for its turn.
    [[nodiscard]] std::string busy(const Route& route, const HttpRequest& request, const std::string& peer,
        AnswerFraming framing, Started start) const;
    // An answer decided by the front end itself (malformed request, limits).
    [[nodiscard]] std::string refuse(int status, const char* message, const HttpRequest& request,
        const std::string& peer, AnswerFraming framing, Started start) const;

    static constexpr const char* kBadRequest = "请求参数无效，请检查输入内容";
    static constexpr const char* kTooLarge = "请求内容过大";
    static constexpr const char* kHeadersTooLarge = "请求头过大";

private:
    struct Compiled
    {
        const Route* route;
        std::string method;
        std::string literal; // the pattern itself when it has no special characters
        std::regex pattern;
    };

    [[nodiscard]] HttpAnswer run(const Route& route, const std::vector<std::string>& captures,
        const HttpRequest& request, const std::string& peer) const;
    [[nodiscard]] std::string clientAddress(const HttpRequest& request, const std::string& peer) const;
    [[nodiscard]] std::string finish(const HttpAnswer& answer, const char* route, const HttpRequest& request,
        const std::string& peer, AnswerFraming framing, Started start) const;

    std::vector<Route> m_routes;
    std::vector<Compiled> m_compiled;
    const ServeConfig& m_config;
    const Clock& m_clock;
    Metrics* m_metrics;
};

} // namespace quillkey::cloud
