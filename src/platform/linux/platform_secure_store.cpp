/*
 * Builds the Secret Service store under its default service name.
 */
#include "platform_secure_store.h"

#include "secret_service_store.h"

namespace quillkey {

std::unique_ptr<SecureStore> createPlatformSecureStore()
{
    return std::make_unique<SecretServiceStore>();
}

} // namespace quillkey
