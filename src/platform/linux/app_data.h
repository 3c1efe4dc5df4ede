#pragma once

#include <QString>

#include <optional>

namespace quillkey {

// The per-user folder of this program's own files (the lock, and the legacy storage file of old
// versions), e.g. ~/.local/share/quillkey. It does not depend on the running executable's name,
// so the app and quillkey-cli find the same folder. None when the platform has no such folder.
// The folder is not created here.
[[nodiscard]] std::optional<QString> appDataDir();

} // namespace quillkey
