/*
 * Answers the timezone offset and hardware probes from fields a test sets, and records the moment
 * asked for and how many probes were made.
 */
#include "memory_device_info.h"

#include "platform/next_turn.h"

namespace quillkey {

int MemoryDeviceInfo::timezoneOffsetMinutes(qint64 atMsecsSinceEpoch)
{
    m_lastMoment = atMsecsSinceEpoch;
    return offsetMinutes;
}

QCoro::Task<HardwareIds> MemoryDeviceInfo::probeHardwareIds()
{
    // The index is taken before suspending, so probes are served in call order: with two answers,
    // the third probe also gets the second.
    const qsizetype index = m_probes++;
    co_await NextTurn {&m_lifetime};
    if (probeAnswers.isEmpty()) {
        co_return HardwareIds {};
    }
    co_return probeAnswers.at(std::min(index, probeAnswers.size() - 1));
}

} // namespace quillkey
