/*
 * Writes two texts through ClipboardWriter, then opens the clipboard to read back the Unicode
 * text, the data of the writer's history and cloud formats, and whether its exclusion format is
 * present. The helpers read formats only while the clipboard is open.
 */
#include "check.h"
#include "platform/windows/clipboard_text.h"

#include <windows.h>

using quillkey::win32::ClipboardWriter;

namespace {

// The data of a clipboard format as bytes (the clipboard must be open).
std::string formatData(UINT format)
{
    const HANDLE data = GetClipboardData(format);
    if (!data) {
        return "<absent>";
    }
    const void* bytes = GlobalLock(data);
    // Copies GlobalSize bytes, the whole allocation, so the comparison sees every byte stored for
    // the format.
    std::string copy(static_cast<const char*>(bytes), GlobalSize(data));
    GlobalUnlock(data);
    return copy;
}

std::wstring clipboardText()
{
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) {
        return L"<absent>";
    }
    // Reads up to the terminating null of the stored text.
    std::wstring text(static_cast<const wchar_t*>(GlobalLock(data)));
    GlobalUnlock(data);
    return text;
}

} // namespace

QK_TEST(clipboard, copiedCodeStaysOutOfHistoryAndCloud)
{
    ClipboardWriter writer;
    writer.setText(L"492039");
    // The second write must replace the first, so only this text may be read back.
    writer.setText(L"\x5C9A 815264");

    CHECK(OpenClipboard(nullptr));
    const std::wstring text = clipboardText();
    const std::string zero(4, '\0');
    const std::string history = formatData(RegisterClipboardFormatW(ClipboardWriter::kHistory));
    const std::string cloud = formatData(RegisterClipboardFormatW(ClipboardWriter::kCloud));
    const bool excluded = IsClipboardFormatAvailable(RegisterClipboardFormatW(ClipboardWriter::kExcludeFromMonitors));
    // Closes before any check, since a failing CHECK throws and would otherwise leave the
    // clipboard open.
    CloseClipboard();

    CHECK_EQ(text, std::wstring(L"\x5C9A 815264"));
    // Both the history and the cloud format must hold exactly four zero bytes.
    CHECK_EQ(history, zero);
    CHECK_EQ(cloud, zero);
    CHECK(excluded);
}
