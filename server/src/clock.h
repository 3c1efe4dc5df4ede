#pragma once

#include <cstdint>
#include <string>

namespace quillkey::cloud {

// Seconds since the Unix epoch. Everything that expires or is rate limited reads time here.
class Clock
{
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::int64_t now() const = 0;
};

// The real clock, optionally shifted by the number of seconds written in a file (--clock-file). The
// file is read on every call so black-box tests of the binary can move time without waiting;
// in-process tests give the service a clock of their own instead.
class SystemClock : public Clock
{
public:
    explicit SystemClock(std::string offsetFile = {});
    [[nodiscard]] std::int64_t now() const override;

private:
    std::string m_offsetFile;
};

// "2026-12-15T11:40:00Z"
[[nodiscard]] std::string isoUtc(std::int64_t seconds);
// "Tue, 15 Dec 2026 11:40:00 GMT": the form of HTTP's Date header, the same in every locale.
[[nodiscard]] std::string httpDate(std::int64_t seconds);

} // namespace quillkey::cloud
