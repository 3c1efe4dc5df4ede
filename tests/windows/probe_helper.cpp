// Stands in for the system tools the device probe runs. The first argument says how to behave:
//   utf16        UTF-16LE with a byte-order mark on standard output, as wmic writes it, exit 0
//   fail CODE    a little on standard output and on standard error, exit CODE
//   flood        1 MiB on standard error, then 1 MiB on standard output, exit 0
//   hang         its process id on standard output, then waits forever
//   spawn-hang   starts "hang" (which inherits the outputs), prints that one's id, exits 0
//   args         every further argument as UTF-8, one per line
// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

namespace {

void put(DWORD which, const std::string& bytes)
{
    const HANDLE handle = GetStdHandle(which);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
            ExitProcess(90);
        }
        done += written;
    }
}

std::string utf8(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::wstring mode = count > 1 ? argv[1] : L"";

    if (mode == L"utf16") {
        const std::wstring text = L"\r\r\nUUID=4C4C4544-0042-3510-8044-B4C04F4E3332\r\r\n\r\r\n";
        std::string bytes = "\xFF\xFE";
        bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        put(STD_OUTPUT_HANDLE, bytes);
        return 0;
    }
    if (mode == L"fail") {
        put(STD_OUTPUT_HANDLE, "partial");
        put(STD_ERROR_HANDLE, "boom");
        return count > 2 ? _wtoi(argv[2]) : 1;
    }
    if (mode == L"flood") {
        const std::string block(64 * 1024, 'e');
        for (int i = 0; i < 16; ++i) {
            put(STD_ERROR_HANDLE, block);
        }
        const std::string outBlock(64 * 1024, 'o');
        for (int i = 0; i < 16; ++i) {
            put(STD_OUTPUT_HANDLE, outBlock);
        }
        return 0;
    }
    if (mode == L"hang") {
        put(STD_OUTPUT_HANDLE, "pid=" + std::to_string(GetCurrentProcessId()) + "\n");
        Sleep(INFINITE);
        return 0;
    }
    if (mode == L"spawn-hang") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" hang";
        STARTUPINFOW startup {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process {};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
            return 91;
        }
        put(STD_OUTPUT_HANDLE, "child=" + std::to_string(process.dwProcessId) + "\n");
        return 0;
    }
    if (mode == L"args") {
        std::string out;
        for (int i = 2; i < count; ++i) {
            out += "[" + utf8(argv[i]) + "]\n";
        }
        put(STD_OUTPUT_HANDLE, out);
        return 0;
    }
    put(STD_ERROR_HANDLE, "unknown mode\n");
    return 99;
}
