#pragma once

#include <string>

namespace quillkey::win32 {

// Puts a text on the Windows clipboard so that it stays out of the clipboard history (Win+V), the
// cloud clipboard and clipboard monitors: beside CF_UNICODETEXT it sets the registered formats
// "ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory" = 0 and
// "CanUploadToCloudClipboard" = 0.
//
// The clipboard must be owned by a window for SetClipboardData to work; this keeps a message-only
// window of its own for the length of its life. Use it on one thread.
class ClipboardWriter
{
public:
    ClipboardWriter();
    ~ClipboardWriter();
    ClipboardWriter(const ClipboardWriter&) = delete;
    ClipboardWriter& operator=(const ClipboardWriter&) = delete;

    // Throws Win32Error when the clipboard could not be opened (another program holding it for
    // long) or the data could not be placed.
    void setText(const std::wstring& text);

    // The names of the formats that keep the text private.
    static constexpr const wchar_t* kExcludeFromMonitors = L"ExcludeClipboardContentFromMonitorProcessing";
    static constexpr const wchar_t* kHistory = L"CanIncludeInClipboardHistory";
    static constexpr const wchar_t* kCloud = L"CanUploadToCloudClipboard";

private:
    void* m_window = nullptr;
};

} // namespace quillkey::win32
