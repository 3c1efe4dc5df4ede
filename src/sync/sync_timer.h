#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace quillkey {

// A timer of the sync engine (the periodic tick, the debounce after a local change). The engine
// makes its timers through a factory so that tests can drive them with a fake clock.
class SyncTimer
{
public:
    virtual ~SyncTimer() = default;
    // (Re)starts the timer; `repeating` fires every interval until stopped.
    virtual void start(std::chrono::milliseconds interval, bool repeating) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;

    std::function<void()> onTimeout;
};

using SyncTimerFactory = std::function<std::unique_ptr<SyncTimer>()>;

// QTimer-backed timers on the event loop.
class QtSyncTimer : public SyncTimer
{
public:
    QtSyncTimer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (onTimeout) {
                onTimeout();
            }
        });
    }
    void start(std::chrono::milliseconds interval, bool repeating) override
    {
        m_timer.setSingleShot(!repeating);
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    [[nodiscard]] bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

[[nodiscard]] inline SyncTimerFactory qtSyncTimers()
{
    return [] { return std::make_unique<QtSyncTimer>(); };
}

} // namespace quillkey
