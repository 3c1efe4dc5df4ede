#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillkey::win32 {

// One run of a system tool: started directly (no shell, no console window), standard input empty,
// standard output and error collected through pipes that are read together (a tool that fills one
// of them while we wait on the other cannot stall), and ended by force at the time limit together
// with anything it started.
struct ProcessRequest
{
    // An absolute path. A bare name is refused, never searched for: a search starts in the
    // program's and the current folder, where anyone could leave a tool of the same name.
    std::wstring executable;
    std::vector<std::wstring> arguments;
    std::chrono::milliseconds limit {20'000};
    // More output than this (both streams together) ends the run as OutputTooLarge.
    std::size_t outputLimit = 8u * 1024u * 1024u;
};

struct ProcessResult
{
    enum class Outcome { Exited, TimedOut, FailedToStart, OutputTooLarge };
    Outcome outcome = Outcome::FailedToStart;
    // The exit code when the process exited.
    unsigned long exitCode = 0;
    // The Win32 error when the process could not be started or watched.
    unsigned long error = 0;
    std::string standardOutput;
    std::string standardError;

    [[nodiscard]] bool succeeded() const { return outcome == Outcome::Exited && exitCode == 0; }
};

[[nodiscard]] ProcessResult runProcess(const ProcessRequest& request);

// One argument quoted the way the C runtime's command-line parser (CommandLineToArgvW) reads it
// back, and the whole command line.
[[nodiscard]] std::wstring quoteArgument(std::wstring_view argument);
[[nodiscard]] std::wstring commandLine(std::wstring_view executable, const std::vector<std::wstring>& arguments);

// The system folder (GetSystemDirectoryW, e.g. C:\Windows\System32).
[[nodiscard]] std::wstring systemFolder();
// The full path of a system tool the device probe runs: "wmic" is System32\wbem\WMIC.exe,
// "powershell" is System32\WindowsPowerShell\v1.0\powershell.exe; any other name has none.
[[nodiscard]] std::optional<std::wstring> systemToolPath(std::wstring_view tool);

} // namespace quillkey::win32
