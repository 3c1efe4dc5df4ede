/*
 * The real clock: each call reads the current UTC time in milliseconds.
 */
#include "clock.h"

#include <QDateTime>

namespace quillkey {

Clock systemClock()
{
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

} // namespace quillkey
