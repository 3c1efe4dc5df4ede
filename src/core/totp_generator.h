#pragma once

#include "algorithm.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QString>

namespace quillkey {

// TOTP codes (RFC 6238 over RFC 4226 truncation). Stateless apart from its clock; nothing is cached.
class TotpGenerator
{
public:
    explicit TotpGenerator(Clock clock = systemClock());

    // The current code. Throws FormatError for a secret that is not Base32 or a period below 1.
    [[nodiscard]] QString generate(const QString& secret, int period = 30, int digits = 6,
        const QString& algorithm = QStringLiteral("SHA1")) const;
    // Seconds left in the current step: from the period (first second) down to 1 (last second).
    [[nodiscard]] int remainingSeconds(int period = 30) const;
    // "123 456" and "1234 5678"; other lengths unchanged.
    [[nodiscard]] static QString formatForDisplay(const QString& code);

    // The code of a given time step (Unix time ÷ period). Throws FormatError for a secret that is not
    // Base32.
    [[nodiscard]] static QString codeForStep(
        const QString& secret, qint64 step, int digits = 6, const QString& algorithm = QStringLiteral("SHA1"));
    // The code for a given counter and decoded key, shared by generate() and the tests.
    [[nodiscard]] static QString codeForCounter(
        const QByteArray& key, quint64 counter, int digits, Algorithm algorithm);

private:
    Clock m_clock;
};

} // namespace quillkey
