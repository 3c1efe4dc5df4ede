#include "check.h"
#include "platform/windows/probe_process.h"
#include "platform/windows/win32_error.h"
#include "support.h"

#include <filesystem>
#include <windows.h>

using quillkey::win32::ProcessRequest;
using quillkey::win32::ProcessResult;
using quillkey::win32::runProcess;
using Outcome = ProcessResult::Outcome;

namespace {

std::wstring helper()
{
    return (quillkey::test::programFolder() / L"probe_helper.exe").wstring();
}

ProcessResult runHelper(std::vector<std::wstring> arguments, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    ProcessRequest request;
    request.executable = helper();
    request.arguments = std::move(arguments);
    request.limit = limit;
    return runProcess(request);
}

// The number after "<key>=" in the output.
DWORD processIdIn(const std::string& output, const std::string& key)
{
    const std::size_t at = output.find(key + "=");
    return at == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(output.substr(at + key.size() + 1)));
}

// Whether the process has ended (or is gone altogether).
bool ended(DWORD processId)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) {
        return true;
    }
    const bool done = WaitForSingleObject(process, 2000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return done;
}

} // namespace

QK_TEST(process, utf16OutputArrivesByteForByte)
{
    const ProcessResult result = runHelper({L"utf16"});
    CHECK(result.succeeded());
    const std::wstring text = L"\r\r\nUUID=4C4C4544-0042-3510-8044-B4C04F4E3332\r\r\n\r\r\n";
    const std::string expected
        = "\xFF\xFE" + std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    CHECK_EQ(result.standardOutput, expected);
    CHECK(result.standardError.empty());
}

QK_TEST(process, exitCodeAndStandardErrorAreKeptApart)
{
    const ProcessResult result = runHelper({L"fail", L"3"});
    CHECK(result.outcome == Outcome::Exited);
    CHECK_EQ(result.exitCode, 3ul);
    CHECK(!result.succeeded());
    CHECK_EQ(result.standardOutput, std::string("partial"));
    CHECK_EQ(result.standardError, std::string("boom"));
}

QK_TEST(process, bothPipesAreDrainedTogether)
{
    // A megabyte on standard error before anything on standard output: a runner that read only
    // standard output would wait forever on a child blocked writing to a full pipe.
    const ProcessResult result = runHelper({L"flood"});
    CHECK(result.outcome == Outcome::Exited);
    CHECK_EQ(result.standardError.size(), std::size_t(1024 * 1024));
    CHECK_EQ(result.standardOutput.size(), std::size_t(1024 * 1024));
    CHECK(result.standardError.find_first_not_of('e') == std::string::npos);
    CHECK(result.standardOutput.find_first_not_of('o') == std::string::npos);

    ProcessRequest request;
    request.executable = helper();
    request.arguments = {L"flood"};
    request.outputLimit = 100 * 1024;
    CHECK(runProcess(request).outcome == Outcome::OutputTooLarge);
}

QK_TEST(process, endedAtTheLimit)
{
    // Starting a process under Wine can take longer than the shortest limit; the limit grows
    // until the tool has had time to say who it is, so that its end can be checked.
    for (const int limit : {300, 1000, 3000}) {
        const ULONGLONG before = GetTickCount64();
        const ProcessResult result = runHelper({L"hang"}, std::chrono::milliseconds(limit));
        const ULONGLONG took = GetTickCount64() - before;
        CHECK(result.outcome == Outcome::TimedOut);
        CHECK(!result.succeeded());
        // Bounded by the limit, not by the tool (generous for a loaded machine).
        CHECK_MSG(took < static_cast<ULONGLONG>(limit) + 5000, std::to_string(took) + " ms");
        const DWORD processId = processIdIn(result.standardOutput, "pid");
        if (processId != 0) {
            CHECK(ended(processId));
            return;
        }
    }
    CHECK_MSG(false, "the helper never printed its process id");
}

QK_TEST(process, whatTheToolLeavesRunningEndsWithIt)
{
    // The child hands its pipes to a grandchild that never ends; the run still ends when the
    // child does, and the grandchild with it.
    const ProcessResult result = runHelper({L"spawn-hang"}, std::chrono::seconds(15));
    CHECK(result.outcome == Outcome::Exited);
    CHECK_EQ(result.exitCode, 0ul);
    const DWORD grandchild = processIdIn(result.standardOutput, "child");
    CHECK_MSG(grandchild != 0, result.standardOutput);
    CHECK(ended(grandchild));
}

QK_TEST(process, argumentsArriveUnchanged)
{
    const std::vector<std::wstring> arguments = {L"plain", L"two words", L"", L"say \"hi\"", L"C:\\path with\\",
        L"tail\\\\", L"back\\\"slash", L"\t", L"\x5C9A\x94A5", L"-EncodedCommand", L"JABFAHIAcgBvAHIA+/=="};
    std::vector<std::wstring> call = {L"args"};
    call.insert(call.end(), arguments.begin(), arguments.end());
    const ProcessResult result = runHelper(call);
    CHECK(result.succeeded());
    std::string expected;
    for (const std::wstring& argument : arguments) {
        expected += "[" + quillkey::win32::narrow(argument) + "]\n";
    }
    CHECK_EQ(result.standardOutput, expected);
}

QK_TEST(process, onlyAbsolutePathsAreStarted)
{
    // A tool planted in the current folder under the probe's name is never run.
    quillkey::test::TempFolder folder;
    std::filesystem::copy_file(helper(), folder.path() / L"wmic.exe");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    ProcessRequest request;
    request.arguments = {L"utf16"};
    ProcessResult planted;
    for (const wchar_t* name : {L"wmic", L"wmic.exe", L".\\wmic.exe"}) {
        request.executable = name;
        planted = runProcess(request);
        if (planted.outcome != Outcome::FailedToStart) {
            break;
        }
    }
    std::filesystem::current_path(previous);
    CHECK(planted.outcome == Outcome::FailedToStart);
    CHECK_EQ(planted.error, static_cast<unsigned long>(ERROR_BAD_PATHNAME));
    CHECK(planted.standardOutput.empty());

    request.executable = (folder.path() / L"missing.exe").wstring();
    const ProcessResult missing = runProcess(request);
    CHECK(missing.outcome == Outcome::FailedToStart);
    CHECK(missing.error != 0);
}

QK_TEST(process, systemToolsByFullPath)
{
    const std::wstring system = quillkey::win32::systemFolder();
    CHECK(!system.empty());
    CHECK_EQ(quillkey::win32::systemToolPath(L"wmic").value_or(L""), system + L"\\wbem\\WMIC.exe");
    CHECK_EQ(quillkey::win32::systemToolPath(L"powershell").value_or(L""),
        system + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
    CHECK(!quillkey::win32::systemToolPath(L"cmd").has_value());
    CHECK(!quillkey::win32::systemToolPath(L"WMIC.exe").has_value());
}

QK_TEST(process, realWmicAnswers)
{
    // The real tool at its full path, asked as the device probe asks it for the board serial.
    // (Wine's wmic knows "baseboard" but not "csproduct"; Windows knows both.)
    const std::wstring wmic = quillkey::win32::systemToolPath(L"wmic").value_or(L"");
    if (GetFileAttributesW(wmic.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SKIP("this system has no " + quillkey::win32::narrow(wmic));
    }
    ProcessRequest request;
    request.executable = wmic;
    request.arguments = {L"baseboard", L"get", L"serialnumber", L"/value"};
    const ProcessResult result = runProcess(request);
    CHECK_MSG(result.succeeded(), quillkey::check::describe(result.standardError));
    // wmic writes UTF-16LE with a byte-order mark when its output is not a console.
    const std::string wideKey("S\0e\0r\0i\0a\0l\0N\0u\0m\0b\0e\0r\0", 24);
    CHECK_MSG(
        result.standardOutput.rfind("\xFF\xFE", 0) == 0 && result.standardOutput.find(wideKey) != std::string::npos,
        quillkey::check::describe(result.standardOutput));
}
