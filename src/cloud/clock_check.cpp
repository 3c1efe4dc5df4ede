#include "cloud/clock_check.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <array>
#include <cmath>

namespace quillkey {

namespace {

// A run of ASCII digits of exactly `width` characters, or -1.
int digitsAt(QByteArrayView text, qsizetype from, qsizetype width)
{
    if (from + width > text.size()) {
        return -1;
    }
    int value = 0;
    for (qsizetype i = from; i < from + width; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<qint64> parseHttpDate(QByteArrayView text)
{
    // The one form servers send: "Sun, 06 Nov 1994 08:49:37 GMT" (29 characters).
    static constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<const char*, 12> kMonths
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    text = text.trimmed();
    if (text.size() != 29 || text.sliced(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' '
        || text[19] != ':' || text[22] != ':' || text.sliced(25) != " GMT") {
        return std::nullopt;
    }
    int weekday = 0;
    while (weekday < 7 && text.first(3) != QByteArrayView(kDays[static_cast<size_t>(weekday)])) {
        ++weekday;
    }
    int month = 0;
    while (month < 12 && text.sliced(8, 3) != QByteArrayView(kMonths[static_cast<size_t>(month)])) {
        ++month;
    }
    const QDate date(digitsAt(text, 12, 4), month + 1, digitsAt(text, 5, 2));
    const QTime time(digitsAt(text, 17, 2), digitsAt(text, 20, 2), digitsAt(text, 23, 2));
    // The weekday must agree with the date: a text that contradicts itself is not trusted.
    if (weekday == 7 || month == 12 || !date.isValid() || !time.isValid() || date.dayOfWeek() != weekday + 1) {
        return std::nullopt;
    }
    return QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
}

std::optional<qint64> clockOffsetSeconds(QByteArrayView dateHeader, qint64 receivedAtMs)
{
    const auto serviceSeconds = parseHttpDate(dateHeader);
    if (!serviceSeconds) {
        return std::nullopt;
    }
    // The service wrote its second down somewhere within it; compare with the middle of that second.
    const double ours = static_cast<double>(receivedAtMs) / 1000.0;
    return static_cast<qint64>(std::llround(ours - (static_cast<double>(*serviceSeconds) + 0.5)));
}

QString clockNotice(std::optional<qint64> offsetSeconds)
{
    if (!offsetSeconds || std::llabs(*offsetSeconds) <= kClockTolerance) {
        return {};
    }
    const QString direction = *offsetSeconds > 0 ? QStringLiteral("快") : QStringLiteral("慢");
    return QStringLiteral("这台电脑的时间比标准时间%1 %2 秒，验证码可能无法通过验证。请在系统的日期和时间设置中开启"
                          "“自动设置时间”并立即同步，然后重新打开岚钥。")
        .arg(direction)
        .arg(std::llabs(*offsetSeconds));
}

} // namespace quillkey
