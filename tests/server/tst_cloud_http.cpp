// The HTTP front end on its own, over raw sockets: a route table of test handlers, a standing
// clock and short timeouts. What the API suites cannot see from a well-behaved client: requests
// in pieces or back to back, clients that stall, the hashing pool beside the event loops.
#include "http_server.h"
#include "log.h"
#include "support/cloud_test_support.h"

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillkey::cloud;
using namespace quillkey::cloud::test;
using namespace std::chrono_literals;

namespace {

// One answer as it came off the wire.
struct RawAnswer
{
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    [[nodiscard]] std::string header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// A client that writes exactly the bytes a test gives it. Every read has a time limit.
class RawClient
{
public:
    explicit RawClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to port " << port;
        }
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(std::string_view bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The next answer (to a HEAD request: no body follows); nothing when the connection ends or
    // `limit` passes first.
    std::optional<RawAnswer> read(std::chrono::milliseconds limit = 10s, bool headOnly = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::size_t end = 0;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
        RawAnswer answer;
        const auto head = m_buffer.substr(0, end);
        answer.status = std::atoi(head.substr(9, 3).c_str());
        std::size_t start = head.find("\r\n");
        while (start != std::string::npos) {
            const auto next = head.find("\r\n", start + 2);
            const auto line = head.substr(start + 2, next == std::string::npos ? next : next - start - 2);
            const auto colon = line.find(':');
            auto name = line.substr(0, colon);
            for (auto& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
            start = next;
        }
        m_buffer.erase(0, end + 4);
        if (answer.status >= 200 && answer.headers.count("content-length") == 0) {
            ADD_FAILURE() << "an answer without Content-Length";
            return std::nullopt;
        }
        const auto length = answer.status < 200 || headOnly ? 0 : std::stoul(answer.header("content-length"));
        while (m_buffer.size() < length) {
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
        answer.body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return answer;
    }

    // Whether the server ends the connection within `limit` (whatever it sends before).
    bool closedWithin(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (fill(deadline)) { }
        return m_ended;
    }

    // What arrived and was not taken by read().
    [[nodiscard]] const std::string& unread() const { return m_buffer; }

    // Whether anything has arrived that was not read yet (without waiting).
    bool hasPendingBytes()
    {
        pollfd ready {m_fd, POLLIN, 0};
        return !m_buffer.empty() || ::poll(&ready, 1, 0) > 0;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready {m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[16384];
        const auto got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_ended = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
    bool m_ended = false;
};

std::string post(const std::string& path, const std::string& body, const std::string& extra = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

std::string get(const std::string& path, const std::string& extra = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

class FrontEnd : public ::testing::Test
{
protected:
    void SetUp() override { setRequestLogging(false); }

    void TearDown() override
    {
        open();
        m_server.reset();
    }

    // No ceiling given: the service's default.
    void start(HttpLimits limits = {}, int maxConnections = 0)
    {
        m_config.listen = {"127.0.0.1", 0};
        m_config.maxConnections = maxConnections;
        m_server = std::make_unique<HttpServer>(routes(), m_config, m_clock, nullptr, limits);
        m_server->start();
    }

    // Lets every held hashing request finish.
    void open()
    {
        if (!m_opened) {
            m_opened = true;
            m_gate.set_value();
        }
    }

    // Waits until a hashing request is being handled.
    bool hashingStarted() { return m_started.wait_for(10s) == std::future_status::ready; }

    int port() const { return m_server->port(); }

    std::vector<Route> routes()
    {
        const auto remember = [this](const char* where) {
            std::lock_guard lock(m_mutex);
            m_threads[where] = std::this_thread::get_id();
            int policy = -1;
            sched_param parameters {};
            pthread_getschedparam(pthread_self(), &policy, &parameters);
            m_policies[where] = policy;
        };
        // clang-format off
        return {
            {"GET", "/fast", "/fast", Body::None, Work::Inline, [remember](const RouteCall&) {
                remember("inline");
                return Reply {200, Json {{"fast", true}}, 0, {}};
            }},
            {"POST", "/echo", "/echo", Body::Required, Work::Inline, [](const RouteCall& c) {
                return Reply {200, Json {{"echo", c.body}}, 0, {}};
            }},
            {"DELETE", "/items/(.+)", "/items/{id}", Body::None, Work::Inline, [](const RouteCall& c) {
                return Reply {200, Json {{"id", c.captures.at(0)}}, 0, {}};
            }},
            {"POST", "/hash", "/hash", Body::Required, Work::Hashing, [this, remember](const RouteCall& c) {
                remember("hashing");
                if (!m_startedOnce.exchange(true)) {
                    m_startedSignal.set_value();
                }
                const bool released = m_released.wait_for(20s) == std::future_status::ready;
                return Reply {200, Json {{"hashed", c.body}, {"released", released}}, 0, {}};
            }},
            {"GET", "/busy", "/busy", Body::None, Work::Inline, [](const RouteCall&) -> Reply {
                throw HasherBusy("all slots taken");
            }},
            {"GET", "/broken", "/broken", Body::None, Work::Inline, [](const RouteCall&) -> Reply {
                throw std::runtime_error("a fault");
            }},
        };
        // clang-format on
    }

    ServeConfig m_config;
    ManualClock m_clock;
    std::unique_ptr<HttpServer> m_server;
    std::promise<void> m_gate;
    std::shared_future<void> m_released = m_gate.get_future().share();
    bool m_opened = false;
    std::promise<void> m_startedSignal;
    std::future<void> m_started = m_startedSignal.get_future();
    std::atomic<bool> m_startedOnce {false};
    std::mutex m_mutex;
    std::map<std::string, std::thread::id> m_threads;
    std::map<std::string, int> m_policies;
};

// With one event loop, a request held in a password hash must not hold up the loop: another
// client is answered meanwhile, by another thread, and the hashing thread only gets the CPU time
// nothing else wants.
TEST_F(FrontEnd, AHashingRequestDoesNotHoldUpOtherClients)
{
    HttpLimits limits;
    limits.loops = 1;
    limits.hashingThreads = 1;
    start(limits);

    RawClient hashing(port());
    ASSERT_TRUE(hashing.send(post("/hash", R"({"password":"x"})")));
    ASSERT_TRUE(hashingStarted());

    RawClient other(port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(other.send(get("/fast")));
        const auto answer = other.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, R"({"fast":true})");
    }
    EXPECT_FALSE(hashing.hasPendingBytes());

    open();
    const auto held = hashing.read();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 200);
    EXPECT_EQ(held->body, R"({"hashed":{"password":"x"},"released":true})");
    std::lock_guard lock(m_mutex);
    EXPECT_NE(m_threads["inline"], m_threads["hashing"]);
    EXPECT_EQ(m_policies["inline"], SCHED_OTHER);
    EXPECT_EQ(m_policies["hashing"], SCHED_IDLE);
}

// Hashing requests beyond the threads wait in a bounded queue; past it they are answered 503 at
// once (with Retry-After) and the connection stays usable, while the held ones finish later.
TEST_F(FrontEnd, HashingRequestsBeyondTheQueueAreBusy)
{
    HttpLimits limits;
    limits.loops = 1;
    limits.hashingThreads = 1;
    limits.hashingQueue = 1;
    start(limits);

    RawClient running(port());
    ASSERT_TRUE(running.send(post("/hash", "[1]")));
    ASSERT_TRUE(hashingStarted());
    RawClient queued(port());
    ASSERT_TRUE(queued.send(post("/hash", "[2]")));
    RawClient refused(port());
    ASSERT_TRUE(refused.send(post("/hash", "[3]")));
    const auto busy = refused.read();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->body, R"({"detail":"服务繁忙，请稍后重试"})");
    EXPECT_EQ(busy->header("retry-after"), "5");
    ASSERT_TRUE(refused.send(get("/fast")));
    const auto after = refused.read();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);

    open();
    for (auto* client : {&running, &queued}) {
        const auto answer = client->read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

// Requests sent back to back in one write are answered in the order they came, even when one of
// them is computed on the hashing pool and those after it are quick.
TEST_F(FrontEnd, PipelinedRequestsAreAnsweredInOrder)
{
    start();
    RawClient client(port());
    ASSERT_TRUE(client.send(get("/fast") + post("/hash", "[1]") + "DELETE /items/second HTTP/1.1\r\nHost: t\r\n\r\n"
        + post("/echo", R"({"n":4})")));
    const auto first = client.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, R"({"fast":true})");
    ASSERT_TRUE(hashingStarted());
    EXPECT_FALSE(client.hasPendingBytes()); // nothing overtakes the held answer
    open();
    for (const char* expected : {R"({"hashed":[1],"released":true})", R"({"id":"second"})", R"({"echo":{"n":4}})"}) {
        const auto answer = client.read();
        ASSERT_TRUE(answer) << expected;
        EXPECT_EQ(answer->body, expected);
    }
}

// A request that arrives a byte at a time is read as the same request; the captured path
// segment is percent-decoded and the body keeps its UTF-8.
TEST_F(FrontEnd, ARequestSplitIntoSingleBytesIsReadWhole)
{
    start();
    RawClient client(port());
    const auto body = Json {{"name", "张三"}, {"padding", std::string(3000, 'p')}}.dump();
    const auto chunked = std::string("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n")
        + "4;note=x\r\n{\"a\"\r\n" + "A\r\n:\"分块\"}\r\n" + "0\r\nX-Trailer: t\r\n\r\n";
    const auto requests = post("/echo", body) + chunked + "DELETE /items/a%2Fb%20%E7%A7%98 HTTP/1.1\r\nHost: t\r\n\r\n";
    for (const char byte : requests) {
        ASSERT_TRUE(client.send(std::string_view(&byte, 1)));
    }
    const auto echoed = client.read();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(Json::parse(echoed->body)["echo"].dump(), body);
    const auto joined = client.read();
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->body, R"({"echo":{"a":"分块"}})");
    const auto removed = client.read();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->body, R"({"id":"a/b 秘"})");
}

// A client that stops in the middle of its body, or says nothing at all, is disconnected after
// the read timeout; another client is served all the while and afterwards.
TEST_F(FrontEnd, StalledAndIdleClientsAreDroppedAfterTheTimeoutOthersAreNot)
{
    HttpLimits limits;
    limits.loops = 1;
    limits.readTimeout = 200ms;
    start(limits);

    RawClient stalled(port());
    ASSERT_TRUE(stalled.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                             "Content-Length: 100\r\n\r\n{\"half\":"));
    RawClient idle(port());
    RawClient busy(port());
    ASSERT_TRUE(busy.send(get("/fast")));
    const auto served = busy.read();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);

    EXPECT_TRUE(stalled.closedWithin(10s));
    EXPECT_EQ(stalled.unread(), "");
    EXPECT_TRUE(idle.closedWithin(10s));

    RawClient fresh(port());
    ASSERT_TRUE(fresh.send(get("/fast")));
    const auto later = fresh.read();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 200);
}

// A kept connection serves a bounded number of requests, announcing the end on the last answer;
// a client that asks to close, or speaks HTTP/1.0 without keep-alive, gets one answer.
TEST_F(FrontEnd, ConnectionsCloseAfterTheirLastRequest)
{
    HttpLimits limits;
    limits.maxRequestsPerConnection = 3;
    start(limits);
    {
        RawClient client(port());
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(client.send(get("/fast")));
            const auto answer = client.read();
            ASSERT_TRUE(answer) << i;
            EXPECT_EQ(answer->header("connection"), i < 3 ? "Keep-Alive" : "close") << i;
        }
        EXPECT_TRUE(client.closedWithin(10s));
    }
    for (const std::string& request :
        {get("/fast", "Connection: close\r\n"), std::string("GET /fast HTTP/1.0\r\n\r\n")}) {
        RawClient client(port());
        ASSERT_TRUE(client.send(request + get("/fast")));
        const auto answer = client.read();
        ASSERT_TRUE(answer) << request;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->header("connection"), "close");
        EXPECT_TRUE(client.closedWithin(10s)) << request;
    }
}

// What the front end answers itself, and what becomes of a handler's failure. Every answer has
// the fixed headers and the service's date; `closes`: the connection ends after it.
TEST_F(FrontEnd, RefusalsAndFailuresAreErrorObjects)
{
    start();
    struct Case
    {
        const char* what;
        std::string request;
        int status;
        std::string body;
        bool closes;
        std::string retryAfter;
    };
    const std::string headers70 = [] {
        std::string many;
        for (int i = 0; i < 70; ++i) {
            many += "X-Filler-" + std::to_string(i) + ": x\r\n";
        }
        return many;
    }();
    const std::vector<Case> cases = {
        {"unknown route", get("/nothing"), 404, R"({"detail":"请求的接口不存在"})", false, ""},
        {"known path, other method", "DELETE /fast HTTP/1.1\r\nHost: t\r\n\r\n", 404,
            R"({"detail":"请求的接口不存在"})", false, ""},
        {"too many headers", get("/fast", headers70), 431, R"({"detail":"请求头过大"})", false, ""},
        {"header bytes", get("/fast", "X-Big: " + std::string(17 * 1024, 'b') + "\r\n"), 431,
            R"({"detail":"请求头过大"})", false, ""},
        {"endless head", get("/fast", "X-Endless: " + std::string(40 * 1024, 'e')), 431, R"({"detail":"请求头过大"})",
            true, ""},
        {"body over 64 KiB", post("/echo", std::string(70 * 1024, ' ')), 413, R"({"detail":"请求内容过大"})", true, ""},
        {"chunked body over 64 KiB",
            "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                + std::string("8000\r\n") + std::string(0x8000, ' ') + "\r\n8001\r\n" + std::string(0x8001, ' ')
                + "\r\n0\r\n\r\n",
            413, R"({"detail":"请求内容过大"})", true, ""},
        {"bad chunk size", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
            R"({"detail":"请求参数无效，请检查输入内容"})", true, ""},
        {"length beside chunks",
            "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400,
            R"({"detail":"请求参数无效，请检查输入内容"})", true, ""},
        {"not JSON", post("/echo", "[1,"), 400, R"({"detail":"请求内容不是有效的 JSON"})", false, ""},
        {"wrong type", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}", 415,
            R"({"detail":"请求内容必须是 JSON（application/json）"})", false, ""},
        {"malformed request line", "GET\r\n\r\n", 400, R"({"detail":"请求参数无效，请检查输入内容"})", true, ""},
        {"bad length", "POST /echo HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400,
            R"({"detail":"请求参数无效，请检查输入内容"})", true, ""},
        {"hasher busy", get("/busy"), 503, R"({"detail":"服务繁忙，请稍后重试"})", false, "5"},
        {"handler fault", get("/broken"), 500, R"({"detail":"服务器内部错误，请稍后重试"})", false, ""},
    };
    m_clock.advance(86400);
    for (const auto& c : cases) {
        RawClient client(port());
        ASSERT_TRUE(client.send(c.request)) << c.what;
        const auto answer = client.read();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_EQ(answer->body, c.body) << c.what;
        EXPECT_EQ(answer->header("content-type"), "application/json") << c.what;
        EXPECT_EQ(answer->header("cache-control"), "no-store") << c.what;
        EXPECT_EQ(answer->header("x-content-type-options"), "nosniff") << c.what;
        EXPECT_EQ(answer->header("date"), "Wed, 16 Dec 2026 00:00:00 GMT") << c.what;
        EXPECT_EQ(answer->header("retry-after"), c.retryAfter) << c.what;
        EXPECT_EQ(answer->header("connection"), c.closes ? "close" : "Keep-Alive") << c.what;
        if (c.closes) {
            EXPECT_TRUE(client.closedWithin(10s)) << c.what;
        } else {
            ASSERT_TRUE(client.send(get("/fast"))) << c.what;
            const auto next = client.read();
            ASSERT_TRUE(next) << c.what;
            EXPECT_EQ(next->status, 200) << c.what;
        }
    }
}

// HEAD gets a GET route's headers without its body; "Expect: 100-continue" is honoured; gzip is
// given to a client that accepts it.
TEST_F(FrontEnd, HeadContinueAndGzip)
{
    start();
    RawClient client(port());
    ASSERT_TRUE(client.send("HEAD /fast HTTP/1.1\r\nHost: t\r\n\r\n" + get("/fast")));
    const auto head = client.read(10s, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), "13");
    EXPECT_EQ(head->header("content-type"), "application/json");
    const auto full = client.read();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->body, R"({"fast":true})");

    ASSERT_TRUE(client.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                            "Content-Length: 7\r\nExpect: 100-continue\r\n\r\n"));
    const auto interim = client.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(client.send(R"({"a":1})"));
    const auto echoed = client.read();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, R"({"echo":{"a":1}})");

    ASSERT_TRUE(client.send(
        get("/fast", "Accept-Encoding: deflate, gzip;q=0.5\r\n") + get("/fast", "Accept-Encoding: gzip;q=0\r\n")));
    const auto packed = client.read();
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->header("content-encoding"), "gzip");
    EXPECT_EQ(packed->body.substr(0, 2), "\x1f\x8b");
    const auto refused = client.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->headers.count("content-encoding"), 0U);
    EXPECT_EQ(refused->body, R"({"fast":true})");
}

// Connections beyond the ceiling are closed on arrival; those within it keep being served.
TEST_F(FrontEnd, ConnectionsBeyondTheCeilingAreRefused)
{
    HttpLimits limits;
    limits.loops = 1;
    start(limits, 2);
    RawClient first(port());
    RawClient second(port());
    ASSERT_TRUE(first.send(get("/fast")));
    ASSERT_TRUE(first.read());
    ASSERT_TRUE(second.send(get("/fast")));
    ASSERT_TRUE(second.read());
    RawClient third(port());
    EXPECT_TRUE(third.closedWithin(10s));
    ASSERT_TRUE(first.send(get("/fast")));
    const auto still = first.read();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);
}

} // namespace
