#include "windows_clipboard.h"

#include "platform/windows/clipboard_text.h"

#include <memory>

namespace quillkey {

bool setPrivateClipboardText(const QString& text)
{
    // One owner window for the life of the program, made on first use on the UI thread.
    static std::unique_ptr<win32::ClipboardWriter> writer;
    try {
        if (!writer) {
            writer = std::make_unique<win32::ClipboardWriter>();
        }
        writer->setText(text.toStdWString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace quillkey
