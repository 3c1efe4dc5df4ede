#pragma once

#include "platform/secure_store.h"

#include <memory>

namespace quillkey {

// The secure store of this backend (the Secret Service), as the app and the command-line tool use it.
[[nodiscard]] std::unique_ptr<SecureStore> createPlatformSecureStore();

} // namespace quillkey
