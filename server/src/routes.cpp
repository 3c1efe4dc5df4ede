/*
 * Builds the table of every HTTP endpoint: its method, the path pattern, the name used in logs and
 * metrics, whether a JSON body is required, and whether it runs inline or on the hashing pool,
 * each bound to a member of Services. The handlers capture Services by reference, so the returned
 * table must not outlive the object passed in.
 */
#include "routes.h"

namespace quillkey::cloud {

// Routes that hash or verify a password are marked Hashing; forgot-password only writes a code and
// queues a mail, so it runs inline. Every pattern but one is the literal path; the DELETE pattern
// captures the account id as group 0, read by captures.at(0), while its name keeps {id} so ids
// never reach logs or metric labels.
std::vector<Route> routeTable(Services& s)
{
    // clang-format off
    return {
        {"GET", "/healthz", "/healthz", Body::None, Work::Inline,
            [&s](const RouteCall&) { return s.maintenance.health(); }},
        {"POST", "/api/auth/register", "/api/auth/register", Body::Required, Work::Hashing,
            [&s](const RouteCall& c) { return s.auth.registerUser(c.body, c.context); }},
        {"POST", "/api/auth/login", "/api/auth/login", Body::Required, Work::Hashing,
            [&s](const RouteCall& c) { return s.auth.login(c.body, c.context); }},
        {"POST", "/api/auth/verify-email", "/api/auth/verify-email", Body::Required, Work::Hashing,
            [&s](const RouteCall& c) { return s.auth.verifyEmail(c.body, c.context); }},
        {"POST", "/api/auth/resend-verification", "/api/auth/resend-verification", Body::Required, Work::Hashing,
            [&s](const RouteCall& c) { return s.auth.resendVerification(c.body, c.context); }},
        {"POST", "/api/auth/forgot-password", "/api/auth/forgot-password", Body::Required, Work::Inline,
            [&s](const RouteCall& c) { return s.passwords.forgotPassword(c.body, c.context); }},
        {"POST", "/api/auth/reset-password", "/api/auth/reset-password", Body::Required, Work::Hashing,
            [&s](const RouteCall& c) { return s.passwords.resetPassword(c.body, c.context); }},
        {"POST", "/api/auth/change-password", "/api/auth/change-password", Body::Required, Work::Hashing,
            [&s](const RouteCall& c) { return s.passwords.changePassword(c.body, c.context); }},
        {"GET", "/api/auth/me", "/api/auth/me", Body::None, Work::Inline,
            [&s](const RouteCall& c) { return s.auth.me(c.context); }},
        {"PUT", "/api/devices/current", "/api/devices/current", Body::Required, Work::Inline,
            [&s](const RouteCall& c) { return s.devices.report(c.body, c.context); }},
        {"POST", "/api/app/update-check", "/api/app/update-check", Body::Required, Work::Inline,
            [&s](const RouteCall& c) { return s.updates.check(c.body); }},
        {"GET", "/api/accounts", "/api/accounts", Body::None, Work::Inline,
            [&s](const RouteCall& c) { return s.accounts.list(c.context); }},
        {"POST", "/api/accounts", "/api/accounts", Body::Required, Work::Inline,
            [&s](const RouteCall& c) { return s.accounts.upsert(c.body, c.context); }},
        {"DELETE", R"(/api/accounts/(.+))", "/api/accounts/{id}", Body::None, Work::Inline,
            [&s](const RouteCall& c) { return s.accounts.remove(c.captures.at(0), c.context); }},
    };
    // clang-format on
}

} // namespace quillkey::cloud
