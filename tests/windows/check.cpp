/*
 * Holds the runtime of the Windows test harness. QK_TEST registrars fill a function-local registry
 * during static initialisation. describe() turns values into readable text for failure messages,
 * and fail() throws a Failure carrying file, line and text. main runs the registered tests,
 * optionally only the named groups, and catches each test's outcome, so a failing test only marks
 * itself and the rest still run.
 */
#include "check.h"

#include "platform/windows/win32_error.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>
#include <windows.h>

namespace quillkey::check {

// A function-local static is built on first use, so registrars in other translation units can push
// into it whatever the order of static initialisation.
std::vector<Test>& registry()
{
    static std::vector<Test> tests;
    return tests;
}

// Shows at most 200 bytes, escaping a backslash or quote and writing other non-printable bytes as
// \xHH, so a newline becomes \x0A. A 250-byte value ends with "... (250 bytes)" after its first
// 200 bytes.
std::string describe(const std::string& value)
{
    std::string out = "\"";
    const std::size_t shown = std::min<std::size_t>(value.size(), 200);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // "\xHH" plus its terminating null needs 5 bytes, which fits in 8.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    out += value.size() > shown ? "\"... (" + std::to_string(value.size()) + " bytes)" : "\"";
    return out;
}

std::string describe(const std::wstring& value)
{
    // Wide strings are converted with win32::narrow and marked with an L prefix so they read apart
    // from narrow ones.
    return "L\"" + win32::narrow(value) + "\"";
}

std::string describe(const char* value)
{
    // A null pointer is described as an empty string instead of being dereferenced.
    return describe(std::string(value ? value : ""));
}

std::string describe(const wchar_t* value)
{
    return describe(std::wstring(value ? value : L""));
}

std::string describe(bool value)
{
    return value ? "true" : "false";
}

void fail(const char* file, int line, const std::string& what)
{
    const std::string_view path(file);
    const std::size_t slash = path.find_last_of("/\\");
    throw Failure {std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)) + ":"
        + std::to_string(line) + ": " + what};
}

} // namespace quillkey::check

// Runs the tests of the groups given as arguments (all without arguments). Exit code 0 when none
// failed and at least one ran.
int main(int argc, char** argv)
{
    using namespace quillkey::check;
    // Group names come from the arguments after the program name; an empty list selects every
    // test.
    std::vector<std::string_view> groups(argv + 1, argv + argc);
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const Test& test : registry()) {
        if (!groups.empty() && std::find(groups.begin(), groups.end(), test.group) == groups.end()) {
            continue;
        }
        const std::string label = std::string(test.group) + "." + test.name;
        const ULONGLONG started = GetTickCount64();
        try {
            test.run();
            ++passed;
            std::printf("PASS %s (%llu ms)\n", label.c_str(), GetTickCount64() - started);
        } catch (const Skipped& skip) {
            ++skipped;
            std::printf("SKIP %s: %s\n", label.c_str(), skip.reason.c_str());
        } catch (const Failure& failure) {
            ++failed;
            std::printf("FAIL %s\n    %s\n", label.c_str(), failure.message.c_str());
        } catch (const std::exception& error) {
            ++failed;
            std::printf("FAIL %s\n    unexpected exception: %s\n", label.c_str(), error.what());
        } catch (...) {
            ++failed;
            std::printf("FAIL %s\n    unexpected exception\n", label.c_str());
        }
        // Flushes after each test so its result is already printed if a later test hangs or
        // crashes.
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // A run in which nothing passed or skipped, such as one with a misspelt group name, exits with
    // 1.
    return failed == 0 && passed + skipped > 0 ? 0 : 1;
}
