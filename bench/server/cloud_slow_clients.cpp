// Opens idle and slow (byte-trickling) connections to a quillkey-cloud on loopback, then measures
// how long brand-new clients wait for an answer. Bounded in count and time; loopback only.
//   cloud_slow_clients PORT TOKEN [IDLE=256] [SLOW=64] [PROBES=20]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // TCP_NODELAY sends the trickle's single bytes at once instead of holding them back to join
    // larger segments.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool sendAll(int fd, const std::string& text)
{
    // Succeeds only when one send call takes the whole text. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the process.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// One new client: connect, ask, read the whole answer. Milliseconds, or -1 on failure.
double probe(int port, const std::string& token)
{
    // The clock starts before connect, so time spent waiting for the server to accept counts too.
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return -1;
    }
    // With a 10 s receive timeout, a silent server makes recv return -1, which ends the read loop.
    timeval limit {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Connection: close makes the server close after its answer, so recv returning 0 marks the end
    // of the answer.
    sendAll(fd,
        "GET /api/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
            + "\r\nConnection: close\r\n\r\n");
    std::string answer;
    char chunk[8192];
    for (;;) {
        const auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Only an answer whose status line begins with 200 counts. Timeouts, partial answers and other
    // statuses all give -1.
    if (answer.rfind("HTTP/1.1 200", 0) != 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: cloud_slow_clients PORT TOKEN [IDLE] [SLOW] [PROBES]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string token = argv[2];
    const int idleCount = argc > 3 ? std::atoi(argv[3]) : 256;
    const int slowCount = argc > 4 ? std::atoi(argv[4]) : 64;
    const int probes = argc > 5 ? std::atoi(argv[5]) : 20;

    // Idle connections are opened and then never written to.
    std::vector<int> idle;
    for (int i = 0; i < idleCount; ++i) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            idle.push_back(fd);
        }
    }
    std::vector<int> slow;
    for (int i = 0; i < slowCount; ++i) {
        const int fd = connectLoopback(port);
        // A slow client sends the request line and an unfinished header, so the server keeps
        // waiting for the blank line that ends the request.
        if (fd >= 0 && sendAll(fd, "GET /api/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")) {
            slow.push_back(fd);
        }
    }
    // The slow clients send one more header byte every 200 ms and never finish their request.
    std::atomic<bool> done {false};
    // The trickle stops when the probes are done or after 60 s, whichever comes first.
    std::thread trickle([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < end) {
            for (const int fd : slow) {
                sendAll(fd, "a");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // A one-second pause lets the server see every connection before the first probe.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < probes; ++i) {
        const double ms = probe(port, token);
        if (ms < 0) {
            ++failed;
        } else {
            times.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done = true;
    trickle.join();
    for (const int fd : idle) {
        ::close(fd);
    }
    for (const int fd : slow) {
        ::close(fd);
    }
    std::sort(times.begin(), times.end());
    const double worst = times.empty() ? -1 : times.back();
    // For an even count this picks the upper middle value. For example, 20 times gives index 10,
    // the eleventh smallest.
    const double median = times.empty() ? -1 : times[times.size() / 2];
    const auto withinSecond = std::count_if(times.begin(), times.end(), [](double ms) { return ms <= 1000; });
    std::printf("idle connections %zu, slow clients %zu, new clients %d: answered %zu, failed %d, "
                "within 1 s %ld, median %.1f ms, worst %.1f ms\n",
        idle.size(), slow.size(), probes, times.size(), failed, static_cast<long>(withinSecond), median, worst);
    // Exits 0 only when no probe failed and every answer came within 1000 ms. With zero probes,
    // both conditions hold and it exits 0.
    return failed == 0 && withinSecond == static_cast<long>(times.size()) ? 0 : 1;
}
