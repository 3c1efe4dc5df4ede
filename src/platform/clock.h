#pragma once

#include <QtGlobal>

#include <functional>

namespace quillkey {

// Milliseconds since the Unix epoch (UTC). Everything that reads the time takes one of these,
// so tests can move time without sleeping.
using Clock = std::function<qint64()>;

[[nodiscard]] Clock systemClock();

} // namespace quillkey
