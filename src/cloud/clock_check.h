#pragma once

#include "platform/clock.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillkey {

// Codes are wrong when the computer's clock is off. Answers of the service carry its time in their
// Date header; the start-up's update check (which runs signed in or not) compares it with ours.

// Seconds since the epoch of an HTTP date ("Tue, 15 Dec 2026 01:01:01 GMT"), or nothing for any
// other text.
[[nodiscard]] std::optional<qint64> parseHttpDate(QByteArrayView text);

// How many seconds our clock is ahead of the service's (negative: behind), from the answer's Date
// header and our time when the answer arrived; nothing when the answer had no valid date. The
// header has whole seconds, so the figure is exact to about a second.
[[nodiscard]] std::optional<qint64> clockOffsetSeconds(QByteArrayView dateHeader, qint64 receivedAtMs);

// Differences up to this many seconds keep codes usable (a code stays valid across a 30 s step).
inline constexpr qint64 kClockTolerance = 15;

// The home screen's notice for an offset beyond the tolerance: by how much the clock is off and
// what to do; empty otherwise.
[[nodiscard]] QString clockNotice(std::optional<qint64> offsetSeconds);

} // namespace quillkey
