/*
 * Timers for the sync engine driven by a fake clock instead of real time. Each Timer made by
 * factory() adds itself to a list shared with ManualTimers and removes itself when destroyed.
 * advance() fires the due timers one at a time, earliest first, and moves the clock to each due
 * time before calling that timer's callback. The clock and list live behind a shared_ptr, so
 * timers from the factory keep them alive even after the ManualTimers object is gone.
 */
#pragma once

#include "support/fake_clock.h"
#include "sync/sync_timer.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <memory>

namespace quillkey::test {

// Timers for the sync engine that fire only when the test moves the fake clock past them.
class ManualTimers
{
public:
    explicit ManualTimers(FakeClock clock)
        : m_shared(std::make_shared<Shared>(Shared {std::move(clock), {}}))
    { }

    [[nodiscard]] SyncTimerFactory factory() const
    {
        return [shared = m_shared] { return std::make_unique<Timer>(shared); };
    }

    // Moves the clock forward, firing on the way every timer that falls due, in time order.
    void advance(std::chrono::milliseconds by)
    {
        // The target is fixed before the loop, so a timer that a callback starts is still fired in
        // this call if it falls due before the target.
        const qint64 target = m_shared->clock.nowMs() + by.count();
        for (;;) {
            Timer* next = nullptr;
            for (Timer* timer : std::as_const(m_shared->timers)) {
                // The strict "<" means that among timers due at the same moment, the one earliest
                // in the list fires first, which is the one created first.
                if (timer->m_active && timer->m_due <= target && (!next || timer->m_due < next->m_due)) {
                    next = timer;
                }
            }
            if (!next) {
                break;
            }
            m_shared->clock.setMs(next->m_due);
            // The next due time is set before the callback runs, so a stop() or start() from
            // inside the callback overrides it. For example, a 30000 ms repeating timer started at
            // 0 and advanced by 60000 fires at 30000 and again at 60000.
            if (next->m_repeating) {
                next->m_due += next->m_interval;
            } else {
                next->m_active = false;
            }
            if (next->onTimeout) {
                next->onTimeout();
            }
        }
        // The clock ends at the target even when no timer fired.
        m_shared->clock.setMs(target);
    }

    [[nodiscard]] int activeCount() const
    {
        return static_cast<int>(std::count_if(
            m_shared->timers.cbegin(), m_shared->timers.cend(), [](const Timer* t) { return t->m_active; }));
    }

private:
    class Timer;
    struct Shared
    {
        FakeClock clock;
        QList<Timer*> timers;
    };

    class Timer : public SyncTimer
    {
    public:
        explicit Timer(std::shared_ptr<Shared> shared)
            : m_shared(std::move(shared))
        {
            m_shared->timers.append(this);
        }
        ~Timer() override { m_shared->timers.removeAll(this); }
        void start(std::chrono::milliseconds interval, bool repeating) override
        {
            m_interval = interval.count();
            m_repeating = repeating;
            m_due = m_shared->clock.nowMs() + m_interval;
            m_active = true;
        }
        void stop() override { m_active = false; }
        [[nodiscard]] bool isActive() const override { return m_active; }

        std::shared_ptr<Shared> m_shared;
        qint64 m_interval = 0;
        qint64 m_due = 0;
        bool m_repeating = false;
        bool m_active = false;
    };

    std::shared_ptr<Shared> m_shared;
};

} // namespace quillkey::test
