/*
 * Small helpers the account screens share: reading a verification challenge or retry wait out of a
 * failure, countdown seconds, and form input checks.
 */
#include "auth_screen_services.h"

#include <QRegularExpression>

#include <algorithm>

namespace quillkey::auth_screens {

std::optional<VerificationChallenge> verificationOf(const std::exception_ptr& failure, const QString& typedEmail)
{
    if (!failure) {
        return std::nullopt;
    }
    try {
        // Rethrown only to test its type; any failure other than ApiError yields none.
        std::rethrow_exception(failure);
    } catch (const ApiError& error) {
        std::optional<VerificationChallenge> challenge = error.verification();
        if (challenge && challenge->email.isEmpty()) {
            challenge->email = typedEmail;
        }
        return challenge;
    } catch (...) {
        return std::nullopt;
    }
}

int retryAfterOf(const std::exception_ptr& failure)
{
    if (!failure) {
        return 0;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& error) {
        // A negative wait from the error is reported as 0.
        return std::max(0, error.retryAfterSeconds());
    } catch (...) {
        return 0;
    }
}

int secondsUntil(qint64 deadlineMs, qint64 nowMs, int limit)
{
    const qint64 left = deadlineMs - nowMs;
    if (left <= 0) {
        return 0;
    }
    // E.g. 1001 ms left gives (1001 + 999) / 1000 = 2 seconds; the clamp to limit happens in 64
    // bits before narrowing to int.
    return static_cast<int>(std::min<qint64>((left + 999) / 1000, limit));
}

bool isSixDigitCode(const QString& code)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    return pattern.match(code).hasMatch();
}

bool looksLikeEmail(const QString& email)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")));
    return pattern.match(email).hasMatch();
}

QString codeInput(const QString& typed)
{
    QString digits;
    for (const QChar c : typed) {
        // Non-digits are dropped and digits past the sixth ignored: "12-34 5678" gives "123456".
        if (c >= u'0' && c <= u'9' && digits.size() < 6) {
            digits.append(c);
        }
    }
    return digits;
}

} // namespace quillkey::auth_screens
