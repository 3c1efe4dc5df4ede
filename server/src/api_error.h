#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillkey::cloud {

using Json = nlohmann::ordered_json;

// What a handler answers: a status, an optional JSON body and, for 429, the seconds to wait.
struct Reply
{
    int status = 200;
    std::optional<Json> body;
    int retryAfter = 0;
    // Already serialised JSON, sent instead of `body` (the account list is assembled as text).
    std::optional<std::string> text;
};

// A failure answered as {"detail": text} or {"detail": {...}}; texts are shown to users as they are.
class ApiError : public std::runtime_error
{
public:
    ApiError(int status, Json detail, int retryAfter = 0)
        : std::runtime_error("api error")
        , m_status(status)
        , m_detail(std::move(detail))
        , m_retryAfter(retryAfter)
    { }

    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const Json& detail() const { return m_detail; }
    [[nodiscard]] int retryAfter() const { return m_retryAfter; }

    [[nodiscard]] Reply reply() const
    {
        Json body = Json::object();
        body["detail"] = m_detail;
        return Reply {m_status, std::move(body), m_retryAfter, {}};
    }

private:
    int m_status;
    Json m_detail;
    int m_retryAfter;
};

} // namespace quillkey::cloud
