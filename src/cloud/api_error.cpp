/*
 * Keeps the message in AppError alongside the retry delay and the optional verification challenge,
 * which callers read back.
 */
#include "cloud/api_error.h"

namespace quillkey {

ApiError::ApiError(QString message, int retryAfterSeconds, std::optional<VerificationChallenge> verification)
    : AppError(std::move(message))
    , m_retryAfterSeconds(retryAfterSeconds)
    , m_verification(std::move(verification))
{ }

} // namespace quillkey
