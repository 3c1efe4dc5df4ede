// The app's and the command-line tool's secure store on Windows (declared beside the Linux one,
// which the other platforms' builds define).
#include "platform/linux/platform_secure_store.h"
#include "windows_secure_store.h"

namespace quillkey {

std::unique_ptr<SecureStore> createPlatformSecureStore()
{
    return std::make_unique<WindowsSecureStore>();
}

} // namespace quillkey
