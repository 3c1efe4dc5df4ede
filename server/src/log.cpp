/*
 * Writes structured log lines to standard error as single JSON objects. Each line starts with a
 * UTC timestamp to the millisecond, the level and the event name, followed by the caller's fields.
 * A process-wide atomic flag switches request logging on and off, and `maskEmail` shortens
 * addresses before they are logged.
 */
#include "log.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <unistd.h>

namespace quillkey::cloud {

namespace {

std::atomic<bool> s_requestLogging {true};

std::string timestampNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    // Produces the form YYYY-MM-DDTHH:MM:SS, and the milliseconds are appended with a Z, for
    // example ".007Z" for 7 ms.
    const auto length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string text(buffer, length);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
    return text + fraction;
}

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    }
    // Reached only for a value outside the three enumerators.
    return "info";
}

} // namespace

void logEvent(LogLevel level, std::string_view event, const Json& fields)
{
    Json line = Json::object();
    line["ts"] = timestampNow();
    line["level"] = levelName(level);
    line["event"] = std::string(event);
    for (const auto& [key, value] : fields.items()) {
        // A field named ts, level or event overwrites that key in place, because ordered_json
        // keeps the original position.
        line[key] = value;
    }
    // Replace rather than throw on invalid UTF-8 coming from outside (client addresses, paths).
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    // One write per line keeps lines whole when several threads log at once.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const auto written = ::write(STDERR_FILENO, data, left);
        // A failed write drops the rest of the line silently, since there is nowhere left to
        // report it.
        if (written <= 0) {
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void setRequestLogging(bool on)
{
    s_requestLogging = on;
}

bool requestLogging()
{
    return s_requestLogging;
}

std::string maskEmail(std::string_view email)
{
    const auto at = email.find('@');
    // An address with no '@', or one starting with '@', gives only "***". "b@host" becomes
    // "b***@host".
    if (at == std::string_view::npos || at == 0) {
        return "***";
    }
    return std::string(email.substr(0, 1)) + "***" + std::string(email.substr(at));
}

} // namespace quillkey::cloud
