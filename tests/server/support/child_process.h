#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillkey::cloud::test {

// A child process whose standard error is read line by line. It is killed with the test process
// (parent-death signal), so a crashed test leaves nothing running.
class ChildProcess
{
public:
    struct Options
    {
        std::map<std::string, std::string> env; // added to the current environment
        std::optional<uid_t> uid; // run as this user (the test runs as root in CI)
        std::optional<gid_t> gid;
        int deathSignal = 9;
        std::string stdoutFile; // empty: inherit
        std::string stderrFile; // empty: a pipe read by readLine()
    };

    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Next line of standard error, or nothing once the limit passed or the stream ended.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Reads lines until one contains `needle`; gives that line.
    std::optional<std::string> waitForLine(const std::string& needle, std::chrono::milliseconds limit);
    // Everything read from standard error so far.
    [[nodiscard]] const std::string& output() const { return m_all; }
    void signal(int number);
    // Exit status as from waitpid, or nothing if it did not end within the limit.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Reads the rest of standard error until the process closes it (or the limit).
    void drain(std::chrono::milliseconds limit);

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::string m_buffer;
    std::string m_all;
    bool m_reaped = false;
    int m_status = 0;
};

// Runs a program to completion; gives its exit status and standard error.
struct RunResult
{
    int exitCode = -1;
    std::string output;
};
RunResult runToCompletion(
    const std::vector<std::string>& argv, const ChildProcess::Options& options, std::chrono::milliseconds limit);

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

} // namespace quillkey::cloud::test
