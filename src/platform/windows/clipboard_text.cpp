/*
 * Writes text to the Windows clipboard together with three registered formats, each set to a zero
 * DWORD. The ClipboardWriter constructor registers a window class and creates a hidden window to
 * own the clipboard. setText opens the clipboard through a scope that retries and always closes
 * it, empties it, and then places each format. place() copies the bytes into a movable global
 * block and hands that block to the system. The window lives until the writer is destroyed.
 */
#include "clipboard_text.h"

#include "win32_error.h"

#include <cstring>
#include <windows.h>

namespace quillkey::win32 {

namespace {

const wchar_t* const kWindowClass = L"QuillkeyClipboardOwner";

HWND ownerWindow(void* window)
{
    return static_cast<HWND>(window);
}

// A movable global block holding the bytes, as SetClipboardData wants it; null on failure.
HGLOBAL globalCopy(const void* data, std::size_t size)
{
    // GlobalAlloc is asked for at least one byte, so an empty payload still gets a valid block;
    // the copy is skipped when size is 0.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
    if (!block) {
        return nullptr;
    }
    void* target = GlobalLock(block);
    if (!target) {
        GlobalFree(block);
        return nullptr;
    }
    if (size > 0) {
        std::memcpy(target, data, size);
    }
    GlobalUnlock(block);
    return block;
}

class OpenClipboardScope
{
public:
    explicit OpenClipboardScope(HWND owner)
    {
        // Another program may hold the clipboard for a moment (a clipboard manager reading it).
        for (int attempt = 0; attempt < 10 && !m_open; ++attempt) {
            m_open = OpenClipboard(owner) != FALSE;
            if (!m_open) {
                Sleep(15);
            }
        }
    }
    ~OpenClipboardScope()
    {
        if (m_open) {
            CloseClipboard();
        }
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    [[nodiscard]] bool open() const { return m_open; }

private:
    bool m_open = false;
};

void place(UINT format, const void* data, std::size_t size, const char* what)
{
    HGLOBAL block = globalCopy(data, size);
    if (!block) {
        throw Win32Error(std::string("GlobalAlloc for ") + what, GetLastError());
    }
    // Once SetClipboardData succeeds, the system owns the block and it must not be freed here.
    // Only on failure is it freed, and the error is read first because GlobalFree may change it.
    if (!SetClipboardData(format, block)) {
        const DWORD error = GetLastError();
        GlobalFree(block);
        throw Win32Error(std::string("SetClipboardData for ") + what, error);
    }
}

} // namespace

ClipboardWriter::ClipboardWriter()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // Registering twice (a second writer) fails with ERROR_CLASS_ALREADY_EXISTS, which is fine.
    RegisterClassExW(&windowClass);
    // HWND_MESSAGE as the parent makes a message-only window, which is never shown and serves only
    // as the clipboard owner.
    m_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!m_window) {
        throw Win32Error("CreateWindowExW (clipboard owner)", GetLastError());
    }
}

ClipboardWriter::~ClipboardWriter()
{
    if (m_window) {
        DestroyWindow(ownerWindow(m_window));
    }
}

void ClipboardWriter::setText(const std::wstring& text)
{
    // Registering a name returns the same format ID on every call, so doing it for each text costs
    // nothing; 0 means the registration failed.
    const UINT exclude = RegisterClipboardFormatW(kExcludeFromMonitors);
    const UINT history = RegisterClipboardFormatW(kHistory);
    const UINT cloud = RegisterClipboardFormatW(kCloud);
    if (exclude == 0 || history == 0 || cloud == 0) {
        throw Win32Error("RegisterClipboardFormatW", GetLastError());
    }
    // If any later step throws, the scope's destructor still closes the clipboard, which may then
    // be left empty or partly filled.
    const OpenClipboardScope scope(ownerWindow(m_window));
    if (!scope.open()) {
        throw Win32Error("OpenClipboard", GetLastError());
    }
    // EmptyClipboard drops what other programs placed and makes the window that opened the
    // clipboard its owner, which SetClipboardData needs.
    if (!EmptyClipboard()) {
        throw Win32Error("EmptyClipboard", GetLastError());
    }
    // Listeners hear of the change when the clipboard closes, with every format in place.
    const DWORD no = 0;
    place(exclude, &no, sizeof(no), "ExcludeClipboardContentFromMonitorProcessing");
    place(history, &no, sizeof(no), "CanIncludeInClipboardHistory");
    place(cloud, &no, sizeof(no), "CanUploadToCloudClipboard");
    // Size is text.size() + 1 characters so the terminating null goes along; for example "abc"
    // takes 4 wchar_t, which is 8 bytes.
    place(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t), "CF_UNICODETEXT");
}

} // namespace quillkey::win32
