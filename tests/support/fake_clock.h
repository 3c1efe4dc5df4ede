/*
 * A test clock whose time changes only through setMs and advanceMs.
 */
#pragma once

#include "platform/clock.h"

#include <memory>

namespace quillkey::test {

// A clock that only moves when told to.
class FakeClock
{
public:
    explicit FakeClock(qint64 startMs = 0)
        : m_now(std::make_shared<qint64>(startMs))
    { }

    [[nodiscard]] Clock clock() const
    {
        // The lambda keeps the shared counter alive, so a Clock handed out earlier still sees
        // later changes and can outlive the FakeClock.
        return [now = m_now] { return *now; };
    }
    void setMs(qint64 ms) { *m_now = ms; }
    void advanceMs(qint64 ms) { *m_now += ms; }
    [[nodiscard]] qint64 nowMs() const { return *m_now; }

private:
    std::shared_ptr<qint64> m_now;
};

} // namespace quillkey::test
