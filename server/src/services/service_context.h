#pragma once

#include "api_error.h"
#include "clock.h"
#include "crypto.h"
#include "mailer.h"
#include "store/store.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillkey::cloud {

// Who is asking: the client address (for rate limits) and the Authorization header, if any.
struct RequestContext
{
    std::string client;
    std::optional<std::string> authorization;
};

struct ServiceLimits
{
    int codeValidity = 600; // e-mail verification codes, seconds
    int resetCodeValidity = 900; // password-reset codes
    int resendInterval = 60; // between two mails of one kind to one address
    int maxCodeAttempts = 5; // wrong tries before a code dies
    int signInWindow = 900;
    int signInFailuresPerAccount = 10;
    int failuresPerClient = 100; // failed sign-ins and codes per client address per window
    int registrationWindow = 3600;
    int registrationsPerClient = 50;
    int tokenIdleLifetime = 30 * 86400; // tokens expire after this long unused
    int tokenTouchInterval = 300; // last use is written at most this often
    int maxAccounts = 1000; // account records per user
    std::size_t maxRecordBytes = 4096; // one record as JSON
    std::size_t maxStoredBytes = 1024 * 1024; // all records of one user
    std::size_t maxDeviceReportBytes = 16 * 1024;
};

// What every resource's service works with. Handlers take the parsed request body and answer a
// Reply, or throw ApiError for failures that change nothing.
struct ServiceContext
{
    Store& store;
    const Clock& clock;
    Mailer& mailer;
    const DataKey& key;
    PasswordHasher& hasher;
    ServiceLimits limits;
};

// The one member of a request body that must be a text; 400 otherwise.
const std::string& requireText(const Json& body, const char* name);

// 429 with the wait both in the detail and in the Retry-After header.
ApiError tooMany(const std::string& message, int seconds);

// "15" for 900 seconds: waits shown in whole minutes, rounded up.
std::string minutesText(int seconds);

inline Reply jsonReply(Json body, int status = 200)
{
    return Reply {status, std::move(body), 0, {}};
}

} // namespace quillkey::cloud
