/*
 * SystemClock turns the real time into whole seconds since the epoch and, when given an offset
 * file, rereads that file on every call and adds the number on its first line. isoUtc and httpDate
 * format such seconds as UTC text in two fixed layouts.
 */
#include "clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace quillkey::cloud {

SystemClock::SystemClock(std::string offsetFile)
    : m_offsetFile(std::move(offsetFile))
{ }

std::int64_t SystemClock::now() const
{
    using namespace std::chrono;
    const std::int64_t real = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    if (m_offsetFile.empty()) {
        return real;
    }
    std::ifstream in(m_offsetFile);
    std::string text;
    std::getline(in, text);
    char* end = nullptr;
    // Only the leading integer counts, so "3600\n" moves time forward an hour, "-60 s" back a
    // minute, and trailing text is ignored.
    const long long offset = std::strtoll(text.c_str(), &end, 10);
    // A missing, empty or unreadable file means no shift.
    if (end == text.c_str()) {
        return real;
    }
    return real + offset;
}

std::string isoUtc(std::int64_t seconds)
{
    const auto value = static_cast<std::time_t>(seconds);
    std::tm utc {};
    gmtime_r(&value, &utc);
    char buffer[32];
    const auto length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, length);
}

std::string httpDate(std::int64_t seconds)
{
    // Fixed English tables rather than strftime's %a and %b, which follow the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto value = static_cast<std::time_t>(seconds);
    std::tm utc {};
    gmtime_r(&value, &utc);
    char buffer[40];
    const int length = std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
        utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // A negative snprintf result (encoding failure) gives an empty string instead of a bad length.
    return std::string(buffer, static_cast<std::size_t>(std::max(0, length)));
}

} // namespace quillkey::cloud
