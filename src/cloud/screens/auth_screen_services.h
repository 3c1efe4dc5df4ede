#pragma once

#include "cloud/api_error.h"
#include "platform/clock.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace quillkey {

class AuthService;
class DeviceReporting;
class Dialogs;
class Navigator;
class VaultStore;

// What the account screens need from the app. Everything but the reporter belongs to the app and
// outlives every screen; a screen that opens the next one hands these on unchanged.
struct AuthScreenServices
{
    AuthService& auth;
    VaultStore& store;
    Dialogs& dialogs;
    Navigator& navigator;
    Clock clock;
    // Started with the new token after every sign-in, without waiting for it. May be null.
    std::shared_ptr<DeviceReporting> reporter;
};

namespace auth_screens {

// The challenge carried by a failure, when the service wants the address verified first. A
// challenge that names no address is for the one typed (`typedEmail`).
[[nodiscard]] std::optional<VerificationChallenge> verificationOf(
    const std::exception_ptr& failure, const QString& typedEmail = {});
// The service's wait before the next try (Retry-After), or 0.
[[nodiscard]] int retryAfterOf(const std::exception_ptr& failure);
// Whole seconds from now to the deadline, rounded up and clamped to 0..limit.
[[nodiscard]] int secondsUntil(qint64 deadlineMs, qint64 nowMs, int limit);

// Whole-text patterns of the forms.
[[nodiscard]] bool isSixDigitCode(const QString& code);
[[nodiscard]] bool looksLikeEmail(const QString& email);
// Digits only, at most six: what the code fields accept.
[[nodiscard]] QString codeInput(const QString& typed);

inline constexpr int kMinimumPasswordLength = 8;

} // namespace auth_screens

} // namespace quillkey
