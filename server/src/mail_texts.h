#pragma once

#include "mailer.h"

#include <cstdint>
#include <string>

namespace quillkey::cloud {

// What a mail is for; the outbox and the code rows carry these names.
inline constexpr const char* kPurposeVerify = "verify_email";
inline constexpr const char* kPurposeReset = "reset_password";
inline constexpr const char* kPurposeRegisterExisting = "register_existing";

// Every mail the service sends, subject and body, in one place.
[[nodiscard]] Mail verificationMail(const std::string& to, const std::string& code, std::int64_t now, int validity);
[[nodiscard]] Mail resetMail(const std::string& to, const std::string& code, std::int64_t now, int validity);
// To the owner of a verified address that someone tried to register again.
[[nodiscard]] Mail alreadyRegisteredMail(const std::string& to, std::int64_t now);

} // namespace quillkey::cloud
