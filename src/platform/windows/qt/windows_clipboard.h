#pragma once

#include <QString>

namespace quillkey {

// Puts the text on the Windows clipboard with the formats that keep it out of the clipboard
// history, the cloud clipboard and clipboard monitors (win32::ClipboardWriter). Call it on the UI
// thread. False when the clipboard could not be written (held by another program, say); the
// caller then falls back to Qt's clipboard.
[[nodiscard]] bool setPrivateClipboardText(const QString& text);

} // namespace quillkey
