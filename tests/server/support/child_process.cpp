/*
 * Starts a program as a child process with a merged environment and an optional change of user,
 * and collects what it writes to standard error through a pipe. The constructor forks and execs;
 * readLine, waitForLine and drain all pull bytes through readLine, which splits them into lines in
 * m_buffer and keeps every byte in m_all. wait reaps the child and keeps reading the pipe while it
 * waits. The destructor kills and reaps any child not yet reaped, so a ChildProcess going out of
 * scope does not leave its process behind. runToCompletion combines drain and wait for one-shot
 * commands, and freeLoopbackPort asks the kernel for an unused TCP port.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The parent's whole environment is copied from here into the child's environment list.
extern char** environ;

namespace quillkey::cloud::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options)
{
    // With O_CLOEXEC both pipe ends close at exec in the child. Only the copy made by dup2 on
    // descriptor 2 survives, because dup2 does not carry the flag. So when stderrFile is used, the
    // write end disappears at exec and the parent's reads see end of stream at once.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        // An inherited entry whose name is also in options.env is skipped, so the override added
        // below is the only entry for that name. For example, options.env["LC_ALL"] = "C" leaves
        // exactly one LC_ALL=C, whatever the parent had.
        if (options.env.count(name) == 0) {
            envStrings.push_back(text);
        }
    }
    for (const auto& [name, value] : options.env) {
        envStrings.push_back(name + "=" + value);
    }
    // envStrings and args own the text that envp and argp point into. Both stay alive in the child
    // up to execve. Everything is prepared before fork, so the child only makes system calls
    // between fork and exec.
    std::vector<char*> envp;
    for (auto& text : envStrings) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    // A copy is taken because execve needs non-const char pointers.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& text : args) {
        argp.push_back(text.data());
    }
    argp.push_back(nullptr);
    // Taken before fork so the child can tell with getppid whether this process died before the
    // death signal was armed.
    const pid_t parent = ::getpid();

    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        // Standard error is appended to the named file; if that file cannot be opened, the pipe is
        // used as when no file is given.
        if (!options.stderrFile.empty()) {
            const int err = ::open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(err >= 0 ? err : pipeFds[1], STDERR_FILENO);
        } else {
            ::dup2(pipeFds[1], STDERR_FILENO);
        }
        // If the file cannot be opened, standard output stays inherited from the test.
        if (!options.stdoutFile.empty()) {
            const int out = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
            }
        }
        // The group is set before the user, since after giving up root the process may no longer
        // change its group. Exit code 126 reports either failure to whoever waits.
        if (options.gid && ::setgid(*options.gid) != 0) {
            ::_exit(126);
        }
        if (options.uid && ::setuid(*options.uid) != 0) {
            ::_exit(126);
        }
        // After the change of user, which clears it.
        ::prctl(PR_SET_PDEATHSIG, options.deathSignal);
        // If the parent already died before prctl ran, the death signal will never come, so the
        // child exits with 125 instead of running orphaned.
        if (::getppid() != parent) {
            ::_exit(125);
        }
        // The blocked-signal mask survives both fork and execve; clearing it lets the program
        // receive signals normally. execve does not search PATH, so argv[0] must be a path. If
        // execve returns, the child exits with 127.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent keeps only the read end. Its write end was just closed, so end of stream arrives
    // once the child and anything it started have closed theirs.
    m_stderr = pipeFds[0];
}

// Kills and reaps a child that wait never reaped, so no process or zombie outlives the object.
ChildProcess::~ChildProcess()
{
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_stderr >= 0) {
        ::close(m_stderr);
    }
}

// Gives a complete line without its newline. At end of stream it gives a trailing unterminated
// line once; after that, or when the limit passes, it gives nothing.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered lines are served first, so even a zero limit returns a line that is already
        // complete.
        const auto newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            auto line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        // Once the pipe is closed, only lines still in the buffer can be returned.
        if (m_stderr < 0) {
            return std::nullopt;
        }
        // The remaining time is recomputed on every pass, so the total wait stays within the
        // limit. With a 100 ms limit and 30 ms already spent, poll waits at most 70 ms.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd descriptor {m_stderr, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        // A poll interrupted by a signal is retried with whatever time is left.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A timeout (0) or a poll error gives nothing, but keeps buffered bytes for the next call.
        if (ready <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const auto got = ::read(m_stderr, chunk, sizeof chunk);
        // End of stream or a read error closes the pipe for good. A buffer holding "fatal" with no
        // newline is returned as "fatal", and the next call then gives nothing.
        if (got <= 0) {
            ::close(m_stderr);
            m_stderr = -1;
            if (!m_buffer.empty()) {
                auto line = m_buffer;
                m_buffer.clear();
                return line;
            }
            return std::nullopt;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        // m_all keeps every byte read, including lines that waitForLine later discards, so
        // output() shows the whole stream.
        m_all.append(chunk, static_cast<std::size_t>(got));
    }
}

// Shares the deadline with the readLine calls it makes, so the whole search, not each line, is
// bounded by the limit.
std::optional<std::string> ChildProcess::waitForLine(const std::string& needle, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        auto line = readLine(left);
        if (!line) {
            return std::nullopt;
        }
        // Lines without the needle are consumed and lost to later readLine calls, though they
        // remain in output().
        if (line->find(needle) != std::string::npos) {
            return line;
        }
    }
}

// Reads until the child closes standard error or the limit passes. Read lines are dropped from the
// line buffer but kept in output().
void ChildProcess::drain(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // readLine returns early on every line, so the loop re-enters with the remaining time until
    // the pipe closes or the deadline passes.
    while (m_stderr >= 0 && std::chrono::steady_clock::now() < deadline) {
        (void)readLine(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    }
}

// No signal is sent after reaping, since the pid may by then belong to another process.
void ChildProcess::signal(int number)
{
    if (!m_reaped) {
        ::kill(m_pid, number);
    }
}

// Gives the raw waitpid status, to be decoded with the W* macros.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    // A reaped child's status is stored, so later calls return it without another waitpid.
    if (m_reaped) {
        return m_status;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child is still running, so the loop can keep
        // its own deadline.
        const auto done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            m_status = status;
            return status;
        }
        // The deadline is checked only after one waitpid, so a zero limit still detects a child
        // that has already exited; PgCluster relies on this.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Reading keeps the child from blocking on a full pipe while we wait for it.
        if (m_stderr >= 0) {
            (void)readLine(std::chrono::milliseconds(5));
        } else {
            // With no pipe left to read, the loop sleeps in 5 ms steps between checks.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// Runs a command to its end. The result holds the exit code and only what the command wrote to
// standard error.
RunResult runToCompletion(
    const std::vector<std::string>& argv, const ChildProcess::Options& options, std::chrono::milliseconds limit)
{
    ChildProcess child(argv, options);
    // drain normally ends when the child closes standard error, which is usually at its exit.
    child.drain(limit);
    RunResult result;
    // An extra second lets an exiting child be reaped after its stream closed.
    const auto status = child.wait(std::chrono::milliseconds(1000));
    // The exit code is -1 when the child was not reaped in time or was ended by a signal. In the
    // first case the destructor then kills it.
    result.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    result.output = child.output();
    return result;
}

// Binds a loopback socket to port 0, reads back the port the kernel picked and releases it.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to choose an unused port.
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The socket is already closed, so another process can take this port before the caller binds
    // it.
    return ntohs(address.sin_port);
}

} // namespace quillkey::cloud::test
