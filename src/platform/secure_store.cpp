/*
 * Returns the platform's SecureStore backend, here a Secret Service store owned by the caller.
 */
#include "secure_store.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#error "The Windows secure store (a DPAPI-encrypted file) is not written yet."
#else
#include "linux/secret_service_store.h"
#endif

namespace quillkey {

std::unique_ptr<SecureStore> createPlatformSecureStore()
{
    return std::make_unique<SecretServiceStore>();
}

} // namespace quillkey
