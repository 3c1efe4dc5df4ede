/*
 * Runs an external tool, named by an absolute path, with stdin on NUL and both output streams
 * captured, under a time limit and an output limit. runProcess creates two named pipes. Their
 * overlapped read ends are PipeReaders, and their write ends go to the child through a handle
 * list. The child starts suspended, joins a job that is ended on close, and is then resumed. One
 * loop waits on pending reads, the process and the deadline at once, until both pipes end and the
 * process exits, or until it kills the tool. quoteArgument and commandLine build the command line;
 * systemToolPath maps two tool names to paths in the system folder.
 */
#include "probe_process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <windows.h>

namespace quillkey::win32 {

namespace {

class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE handle)
        : m_handle(handle)
    { }
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    void reset(HANDLE handle = nullptr)
    {
        if (valid()) {
            CloseHandle(m_handle);
        }
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

bool isAbsolute(std::wstring_view path)
{
    // Only "C:\..." style or UNC "\\server\..." paths pass, so the executable never resolves
    // against the current folder.
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

// Our end of one output pipe, read with overlapped I/O so that one thread can wait on both pipes,
// the process and the deadline at once.
struct PipeReader
{
    Handle pipe;
    Handle event;
    OVERLAPPED overlapped {};
    std::array<char, 16 * 1024> buffer {};
    std::string* sink = nullptr;
    // open is false once the pipe can bring no more data. pending means a read is under way, so
    // overlapped and buffer belong to the system until it completes or is cancelled.
    bool open = false;
    bool pending = false;

    // Starts the next read; false once the pipe has ended.
    void next()
    {
        overlapped = OVERLAPPED {};
        overlapped.hEvent = event.get();
        // A ReadFile that finishes at once still signals the event, so both that case and
        // ERROR_IO_PENDING are handled by complete() after the wait.
        if (ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped)
            || GetLastError() == ERROR_IO_PENDING) {
            pending = true;
        } else {
            // Any other error, such as ERROR_BROKEN_PIPE once the child's write end is closed,
            // ends this pipe.
            pending = false;
            open = false;
        }
    }

    // Takes what a finished read brought and starts the next one.
    void complete()
    {
        DWORD got = 0;
        pending = false;
        // A failed result, such as a broken pipe after the last writer closed, marks the pipe as
        // ended without appending anything.
        if (!GetOverlappedResult(pipe.get(), &overlapped, &got, FALSE)) {
            open = false;
            return;
        }
        sink->append(buffer.data(), got);
        next();
    }

    // Stops a read still under way; the buffer must not go away before the system lets go of it.
    void cancel()
    {
        if (pending) {
            CancelIoEx(pipe.get(), &overlapped);
            DWORD got = 0;
            // The wait (TRUE) blocks until the cancel lands, so the buffer is free afterwards. A
            // read that finished just before the cancel still adds its bytes.
            if (GetOverlappedResult(pipe.get(), &overlapped, &got, TRUE)) {
                sink->append(buffer.data(), got);
            }
            pending = false;
        }
        open = false;
    }
};

// An inbound pipe: our overlapped read end and the child's inheritable write end.
bool makePipe(PipeReader& reader, Handle& childEnd, std::string& sink)
{
    // The name joins this process's id, a counter and the tick count so each call asks for a new
    // pipe. FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if that name already exists.
    static std::atomic<unsigned long> counter {0};
    const std::wstring name = L"\\\\.\\pipe\\quillkey-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-"
        + std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
    reader.pipe.reset(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
    if (!reader.pipe.valid()) {
        return false;
    }
    SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    childEnd.reset(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    reader.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    reader.sink = &sink;
    // Returns false when the child's end or the event could not be made, even though the pipe
    // itself exists.
    reader.open = childEnd.valid() && reader.event.valid();
    return reader.open;
}

} // namespace

std::wstring quoteArgument(std::wstring_view argument)
{
    // An argument stays unquoted when it is non-empty and has no space, tab, newline, vertical tab
    // or quote. An empty argument becomes "" so it still counts as one argument.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    // Examples: `a b\` becomes `"a b\\"` so the last backslash cannot escape the closing quote,
    // and `say "hi"` becomes `"say \"hi\""`.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they are literal.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Before the closing quote every backslash is doubled.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring commandLine(std::wstring_view executable, const std::vector<std::wstring>& arguments)
{
    // The program name is parsed by other rules (no escapes); quoting it whole is always right.
    std::wstring line = L"\"" + std::wstring(executable) + L"\"";
    // Each argument follows one space and is quoted as needed, so the child's parser splits the
    // line back into the same list.
    for (const std::wstring& argument : arguments) {
        line += L' ';
        line += quoteArgument(argument);
    }
    return line;
}

std::wstring systemFolder()
{
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    // When MAX_PATH is too small, GetSystemDirectoryW returns the needed size including the null,
    // so the buffer is grown and the call repeated. A failed call (0) or one still too short gives
    // an empty string.
    if (length >= folder.size()) {
        folder.resize(length);
        length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    folder.resize(length < folder.size() ? length : 0);
    return folder;
}

std::optional<std::wstring> systemToolPath(std::wstring_view tool)
{
    const std::wstring folder = systemFolder();
    if (folder.empty()) {
        return std::nullopt;
    }
    // Only "wmic" and "powershell" map to a path; any other name gives none, as does an unknown
    // system folder.
    if (tool == L"wmic") {
        return folder + L"\\wbem\\WMIC.exe";
    }
    if (tool == L"powershell") {
        return folder + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    }
    return std::nullopt;
}

ProcessResult runProcess(const ProcessRequest& request)
{
    ProcessResult result;
    // The deadline is fixed before any setup, so setup time counts against the limit. A negative
    // limit counts as 0, which makes the first wait time out at once.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<long long>(request.limit.count(), 0));
    if (!isAbsolute(request.executable)) {
        result.error = ERROR_BAD_PATHNAME;
        return result;
    }

    PipeReader readers[2];
    Handle childOut;
    Handle childErr;
    SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child reads stdin from NUL, so a tool that waits for input sees end of input at once.
    Handle childIn(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!childIn.valid() || !makePipe(readers[0], childOut, result.standardOutput)
        || !makePipe(readers[1], childErr, result.standardError)) {
        result.error = GetLastError();
        return result;
    }

    // The child inherits these three handles and no other the program happens to hold.
    std::array<HANDLE, 3> inherited {childIn.get(), childOut.get(), childErr.get()};
    SIZE_T attributeSize = 0;
    // This first call only reports the size the list needs and is expected to fail.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    auto attributeStorage = std::make_unique<char[]>(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.get());
    bool haveAttributes = InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)
        && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
            inherited.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup {};
    // If the list could not be built, the process starts with a plain STARTUPINFOW and without
    // EXTENDED_STARTUPINFO_PRESENT.
    startup.StartupInfo.cb = haveAttributes ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childIn.get();
    startup.StartupInfo.hStdOutput = childOut.get();
    startup.StartupInfo.hStdError = childErr.get();
    startup.lpAttributeList = haveAttributes ? attributes : nullptr;

    // A job ends whatever the tool starts along with it, at the limit or when the tool is done.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.valid()) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // If the kill-on-close limit cannot be set, the job is dropped and only the process itself
        // is terminated later.
        if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
            job.reset();
        }
    }

    std::wstring line = commandLine(request.executable, request.arguments);
    PROCESS_INFORMATION process {};
    // The child starts suspended so it joins the job before it can start children of its own; it
    // is resumed only after AssignProcessToJobObject.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT
        | (haveAttributes ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started = CreateProcessW(request.executable.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
        nullptr, &startup.StartupInfo, &process);
    // The error is saved at once, since the cleanup below may change the last error.
    const DWORD startError = GetLastError();
    if (haveAttributes) {
        DeleteProcThreadAttributeList(attributes);
    }
    // Only the child holds the write ends now, so the pipes end when it (and its children) do.
    childIn.reset();
    childOut.reset();
    childErr.reset();
    if (!started) {
        result.error = startError;
        return result;
    }
    // The process and thread handles are closed on every return from here on.
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    if (job.valid() && !AssignProcessToJobObject(job.get(), processHandle.get())) {
        job.reset();
    }
    ResumeThread(threadHandle.get());

    // Ends the job, then the process, and waits up to 5 s for the process to be gone before the
    // pipes are cancelled.
    const auto terminate = [&] {
        if (job.valid()) {
            TerminateJobObject(job.get(), 1);
        }
        TerminateProcess(processHandle.get(), 1);
        WaitForSingleObject(processHandle.get(), 5000);
    };

    // Reads are started only after the child runs; a pipe whose first read fails is ended
    // immediately.
    for (PipeReader& reader : readers) {
        reader.next();
    }
    bool exited = false;
    // Exited is the default; a timeout or too much output overwrites it.
    result.outcome = ProcessResult::Outcome::Exited;
    for (;;) {
        std::array<HANDLE, 3> waits {};
        std::array<PipeReader*, 3> owners {};
        DWORD count = 0;
        for (PipeReader& reader : readers) {
            if (reader.open && reader.pending) {
                owners[count] = &reader;
                waits[count++] = reader.event.get();
            }
        }
        // The process handle is waited on only until it first signals. After that it is left out,
        // because a signalled handle would end every later wait at once.
        if (!exited) {
            waits[count++] = processHandle.get();
        }
        // No handles left means both pipes have ended and the process has exited.
        if (count == 0) {
            break;
        }
        const ULONGLONG now = GetTickCount64();
        const DWORD remaining
            = now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
        const DWORD signalled = WaitForMultipleObjects(count, waits.data(), FALSE, remaining);
        if (signalled == WAIT_TIMEOUT || signalled == WAIT_FAILED) {
            result.outcome = ProcessResult::Outcome::TimedOut;
            // A failed wait is also reported as TimedOut but carries its error code; a real
            // timeout leaves error at 0.
            result.error = signalled == WAIT_FAILED ? GetLastError() : 0;
            terminate();
            break;
        }
        const DWORD index = signalled - WAIT_OBJECT_0;
        // An index among the pipe slots means a read finished. The process, when present, is
        // always the last slot and has no owner.
        if (index < count && owners[index] != nullptr) {
            owners[index]->complete();
            // The limit covers both streams together. With outputLimit 1000, 600 bytes of output
            // plus 500 of errors stops the tool. One completion can add up to 16 KiB, so the
            // totals may pass the limit by that much.
            if (result.standardOutput.size() + result.standardError.size() > request.outputLimit) {
                result.outcome = ProcessResult::Outcome::OutputTooLarge;
                terminate();
                break;
            }
        } else {
            exited = true;
            // Whatever the tool left running could hold the pipes open; it goes with the tool.
            if (job.valid()) {
                TerminateJobObject(job.get(), 1);
            }
        }
    }
    for (PipeReader& reader : readers) {
        reader.cancel();
    }
    // The exit code is read only after a normal end; after a timeout or too much output, exitCode
    // is not set here.
    if (result.outcome == ProcessResult::Outcome::Exited) {
        DWORD code = 0;
        GetExitCodeProcess(processHandle.get(), &code);
        result.exitCode = code;
    }
    return result;
}

} // namespace quillkey::win32
