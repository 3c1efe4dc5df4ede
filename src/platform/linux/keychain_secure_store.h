#pragma once

// The Linux secure store under its former name, for code written before the store talked to the
// Secret Service directly.
#include "platform/linux/secret_service_store.h"

namespace quillkey {

using KeychainSecureStore = SecretServiceStore;

} // namespace quillkey
