// quillkey-cloud as a process: its command line, key file, TLS, mail relay faults and logs.
#include "support/child_process.h"
#include "support/cloud_test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillkey::cloud::test;
using namespace std::chrono_literals;

namespace {

// Used to register and verify every test account, and searched for in the log test to show the
// password never appears there.
constexpr const char* kPassword = "process test password";

// The path is fixed at build time by the QUILLKEY_CLOUD_BINARY macro; every process test starts
// the program through this function.
std::string binary()
{
    return QUILLKEY_CLOUD_BINARY;
}

// A running `quillkey-cloud serve`.
class Server
{
public:
    // Prepends the program and the serve command to `args` and starts the child with `env`. It
    // then waits up to 60 s for a log line carrying the listening event and reads the port from
    // that JSON line. If no such line comes, m_port stays 0 and running() reports false.
    Server(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        args.insert(args.begin(), {binary(), "serve"});
        ChildProcess::Options options;
        options.env = std::move(env);
        m_process = std::make_unique<ChildProcess>(args, options);
        const auto line = m_process->waitForLine("\"event\":\"listening\"", 60s);
        if (line) {
            m_port = Json::parse(*line)["port"].get<int>();
        }
    }

    // Tests check this first and print the child's output on failure, because a zero port means
    // the server never announced that it was listening.
    [[nodiscard]] bool running() const { return m_port > 0; }
    [[nodiscard]] int port() const { return m_port; }
    ChildProcess& process() { return *m_process; }
    CloudClient client() const { return CloudClient("127.0.0.1", m_port); }

    // SIGTERM and the exit status.
    std::optional<int> stop(std::chrono::milliseconds limit = 20s)
    {
        // Sends SIGTERM and waits up to `limit`. It then drains for one more second so output()
        // holds the final log lines. The tests treat an empty status as a process that did not
        // stop in time.
        m_process->signal(SIGTERM);
        auto status = m_process->wait(limit);
        m_process->drain(1s);
        return status;
    }

private:
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

// Tests edit this list by position. Index 1 is the listen address and index 5 the key file path.
// Once the program and serve are inserted in front, the key file path moves to index 7. Reordering
// these entries breaks those edits. Port 0 lets the system choose the port, which Server reads
// back from the log.
std::vector<std::string> outboxArgs(const TempFolder& folder)
{
    return {"--listen", "127.0.0.1:0", "--database", "sqlite:" + folder.file("cloud.db"), "--data-key-file",
        folder.file("data.key"), "--mail-outbox", folder.file("outbox")};
}

// The first run creates the key file: 32 bytes, mode 0600. A second run must read it back
// unchanged. A foreign key or a readable-by-others key makes the program exit with status 1 before
// serving.
TEST(Process, CreatesAPrivateDataKeyAndRefusesAForeignOne)
{
    TempFolder folder;
    {
        Server server(outboxArgs(folder));
        ASSERT_TRUE(server.running()) << server.process().output();
        EXPECT_EQ(server.client().get("/healthz").status, 200);
        const auto status = server.stop();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.process().output();
    }
    // Value-initialised so that no field is read uninitialised if stat fails before the assertion.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(folder.file("data.key").c_str(), &info), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(info.st_size, 32);
    const auto key = readFile(folder.file("data.key"));

    {
        Server again(outboxArgs(folder)); // the same key is read back, not replaced
        ASSERT_TRUE(again.running()) << again.process().output();
        again.stop();
    }
    EXPECT_EQ(readFile(folder.file("data.key")), key);

    // Another key would leave every sealed record unreadable: refuse to start.
    auto args = outboxArgs(folder);
    // The list has no prefix yet, so index 5 is the key file path. Pointing it at a different file
    // gives a key that is not the one the database was made with.
    args[5] = folder.file("other.key");
    args.insert(args.begin(), {binary(), "serve"});
    auto result = runToCompletion(args, {}, 60s);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("does not belong to this database"), std::string::npos) << result.output;

    ::chmod(folder.file("data.key").c_str(), 0644);
    // After the insert, index 7 is the key file path. Restoring the original key, now at mode
    // 0644, leaves only the permission check to fail.
    args[7] = folder.file("data.key");
    result = runToCompletion(args, {}, 60s);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("make it mode 0600"), std::string::npos) << result.output;
}

// Both refusals exit with status 2. The second shows that --behind-tls-proxy lifts the plain-HTTP
// refusal but not the refusal of a test clock on a non-loopback address.
TEST(Process, RefusesPlainHttpOnANonLoopbackAddressAndTestClocksOffLoopback)
{
    TempFolder folder;
    auto args = outboxArgs(folder);
    args[1] = "0.0.0.0:0";
    args.insert(args.begin(), {binary(), "serve"});
    auto result = runToCompletion(args, {}, 30s);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.output.find("refusing plain HTTP"), std::string::npos) << result.output;

    // With the proxy flag added, only the clock-file option remains to be refused, and the message
    // must name it.
    args.push_back("--behind-tls-proxy");
    args.push_back("--clock-file=" + folder.file("clock"));
    result = runToCompletion(args, {}, 30s);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.output.find("--clock-file"), std::string::npos) << result.output;
    // Both refusals happen before the database file is created.
    EXPECT_FALSE(std::filesystem::exists(folder.file("cloud.db")));
}

// Each case names a command and the text its help must contain. The help is written to a per-case
// file so it is read apart from the child's other output.
TEST(Process, HelpOfACommandListsItsOptions)
{
    TempFolder folder;
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases = {
        {{"serve", "--help"}, {"usage: quillkey-cloud serve", "--listen", "--clock-file", "--no-request-log"}},
        {{"serve", "--listen", "127.0.0.1:0", "-h"}, {"usage: quillkey-cloud serve", "--max-accounts"}},
        {{"migrate", "--help"}, {"usage: quillkey-cloud migrate", "--database"}},
        {{"publish-update", "--help"}, {"--latest", "--min-supported", "--download-url"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ChildProcess::Options options;
        // A separate stdout file per case keeps one case's help from mixing with the next.
        options.stdoutFile = folder.file("help" + std::to_string(i));
        auto args = cases[i].args;
        // Only the program is prepended, so args[1] is the command name used in the failure
        // messages.
        args.insert(args.begin(), binary());
        const auto result = runToCompletion(args, options, 30s);
        EXPECT_EQ(result.exitCode, 0) << args[1] << result.output;
        const auto text = readFile(options.stdoutFile);
        for (const auto& expected : cases[i].listed) {
            EXPECT_NE(text.find(expected), std::string::npos) << args[1] << ": " << expected << "\n" << text;
        }
    }
    // Asking for help starts nothing.
    EXPECT_FALSE(std::filesystem::exists(folder.file("cloud.db")));
}

// The database comes only from the environment variable. migrate applies one step and then none.
// publish-update refuses an http download URL with status 2 and accepts an https one. A server
// started without --database then serves what was published.
TEST(Process, MigrateAndPublishUpdateWorkFromTheCommandLineAndTheEnvironment)
{
    TempFolder folder;
    // The same environment serves migrate, publish-update and the server, which has no --database
    // flag and so depends on it.
    const std::map<std::string, std::string> env = {{"QUILLKEY_CLOUD_DATABASE", "sqlite:" + folder.file("cloud.db")}};
    ChildProcess::Options options;
    options.env = env;
    auto result = runToCompletion({binary(), "migrate"}, options, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("\"applied\":1"), std::string::npos) << result.output;
    // Running migrate again must apply nothing, so migrating an up-to-date database is harmless.
    result = runToCompletion({binary(), "migrate"}, options, 60s);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("\"applied\":0"), std::string::npos) << result.output;

    result = runToCompletion({binary(), "publish-update", "--latest", "2.1.0", "--min-supported", "2.0",
                                 "--download-url", "http://insecure.example.com/q.exe", "--notes", "x"},
        options, 60s);
    EXPECT_EQ(result.exitCode, 2) << "the app only opens https downloads";
    result = runToCompletion({binary(), "publish-update", "--latest", "2.1.0", "--min-supported", "2.0",
                                 "--download-url", "https://example.com/q.exe", "--notes", "新版本"},
        options, 60s);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // No --database here: the server must find the database through the environment variable
    // alone.
    Server server(
        {"--listen", "127.0.0.1:0", "--data-key-file", folder.file("data.key"), "--mail-outbox", folder.file("outbox")},
        env);
    ASSERT_TRUE(server.running()) << server.process().output();
    const auto answer
        = server.client().post("/api/app/update-check", {{"current_version", "1.9.3"}, {"platform", "windows"}});
    // 1.9.3 is below the latest 2.1.0 and below the minimum 2.0, so the answer reports an update
    // and forces it.
    EXPECT_EQ(answer.body,
        R"({"latest_version":"2.1.0","has_update":true,"force_update":true,"min_supported_version":"2.0","download_url":"https://example.com/q.exe","release_notes":"新版本"})");
}

// A writer thread keeps adding records while the backup command copies the database. Records
// acknowledged before the copy began must all be in it. Every record in it must be one that was
// sent. Records written during the copy may or may not appear.
TEST(Process, ABackupTakenWhileWritesRunRestoresEveryAcknowledgedRecord)
{
    TempFolder folder;
    std::string token;
    std::vector<std::string> before; // acknowledged before the backup began
    std::set<std::string> written; // every id sent, answered or not
    {
        Server server(outboxArgs(folder));
        ASSERT_TRUE(server.running()) << server.process().output();
        auto client = server.client();
        const std::string email = "backup@example.com";
        ASSERT_EQ(client.post("/api/auth/register", {{"email", email}, {"password", kPassword}}).status, 200);
        const auto code = lastMail(folder.file("outbox"), email, "verify_email").value()["code"].get<std::string>();
        const auto verified = client.post(
            "/api/auth/verify-email", {{"email", email}, {"verification_code", code}, {"password", kPassword}});
        ASSERT_EQ(verified.status, 200);
        token = verified.json()["access_token"].get<std::string>();

        std::mutex mutex;
        std::vector<std::string> acknowledged;
        std::atomic<bool> stop {false};
        // Each id goes into `written` before it is posted. A record stored by the server whose
        // answer was lost still counts as sent.
        std::thread writer([&] {
            auto own = server.client();
            for (int i = 0; !stop && i < 5000; ++i) {
                const auto id = "rec-" + std::to_string(i);
                {
                    std::lock_guard lock(mutex);
                    written.insert(id);
                }
                const Json record {{"id", id}, {"name", "n" + std::to_string(i)}, {"issuer", "Backup"},
                    {"secret", "JBFHX9CSUMMI2IFV"}, {"algorithm", "SHA1"}, {"digits", 6}, {"period", 30}};
                // Only a 200 counts as acknowledged; other answers leave the id in `written`
                // alone.
                if (own.post("/api/accounts", record, token).status == 200) {
                    std::lock_guard lock(mutex);
                    acknowledged.push_back(id);
                }
            }
        });
        // Let some writes land, then copy while the writer keeps going.
        const auto waitUntil = std::chrono::steady_clock::now() + 30s;
        // Polls under the lock, with no sleep, until 20 records are acknowledged or 30 s pass. A
        // timeout shows up later when the size assertion fails after the backup.
        while (std::chrono::steady_clock::now() < waitUntil) {
            std::lock_guard lock(mutex);
            if (acknowledged.size() >= 20) {
                break;
            }
        }
        {
            // Snapshotting before the backup starts means every id in `before` was acknowledged
            // before the copy began.
            std::lock_guard lock(mutex);
            before = acknowledged;
        }
        const auto result = runToCompletion(
            {binary(), "backup", "--database", "sqlite:" + folder.file("cloud.db"), "--to", folder.file("copy.db")}, {},
            60s);
        // The writer is stopped and joined before any ASSERT. An early return with the thread
        // still joinable would end the whole test program.
        stop = true;
        writer.join();
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ASSERT_GE(before.size(), 20U);
        // A second copy to the same file is refused rather than overwriting it.
        EXPECT_EQ(runToCompletion({binary(), "backup", "--database", "sqlite:" + folder.file("cloud.db"), "--to",
                                      folder.file("copy.db")},
                      {}, 60s)
                      .exitCode,
            2);
    }

    // PostgreSQL has its own tool; the command says so without trying to connect.
    const auto postgres = runToCompletion(
        {binary(), "backup", "--database", "postgresql://quillkey@127.0.0.1:1/quillkey", "--to", folder.file("pg.db")},
        {}, 60s);
    // Status 2 and a pointer to pg_dump, without the command trying to reach that address.
    EXPECT_EQ(postgres.exitCode, 2);
    EXPECT_NE(postgres.output.find("pg_dump"), std::string::npos) << postgres.output;

    // Restore: the copy and the data key in a fresh folder, served as they are.
    TempFolder restored;
    // Only the copied database and the original key go into the fresh folder.
    std::filesystem::copy_file(folder.file("copy.db"), restored.file("cloud.db"));
    std::filesystem::copy_file(folder.file("data.key"), restored.file("data.key"));
    // Owner-read-only still grants nothing to group or others, and the restored server must accept
    // it.
    std::filesystem::permissions(restored.file("data.key"), std::filesystem::perms::owner_read);
    Server server(outboxArgs(restored));
    ASSERT_TRUE(server.running()) << server.process().output();
    // The token issued by the first server is reused, so the restored server must still accept it.
    const auto answer = server.client().get("/api/accounts", token);
    ASSERT_EQ(answer.status, 200);
    std::set<std::string> ids;
    // Every returned id must be one that was sent; the next loop then checks that no pre-backup
    // acknowledgement is missing.
    for (const auto& record : answer.json()) {
        ids.insert(record["id"].get<std::string>());
        EXPECT_EQ(written.count(record["id"].get<std::string>()), 1U) << record.dump();
    }
    for (const auto& id : before) {
        EXPECT_EQ(ids.count(id), 1U) << id << " was acknowledged before the backup and is missing";
    }
}

TEST(Process, LogsCarryNoPasswordCodeTokenOrSecret)
{
    TempFolder folder;
    Server server(outboxArgs(folder));
    ASSERT_TRUE(server.running()) << server.process().output();
    auto client = server.client();
    const std::string email = "logs@example.com";
    ASSERT_EQ(client.post("/api/auth/register", {{"email", email}, {"password", kPassword}}).status, 200);
    const auto code = lastMail(folder.file("outbox"), email, "verify_email").value()["code"].get<std::string>();
    auto answer = client.post(
        "/api/auth/verify-email", {{"email", email}, {"verification_code", code}, {"password", kPassword}});
    ASSERT_EQ(answer.status, 200);
    const auto token = answer.json()["access_token"].get<std::string>();
    // The account secret is stored through the API and then searched for in the log.
    const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    ASSERT_EQ(client
                  .post("/api/accounts",
                      {{"id", "log-1"}, {"name", "label-in-logs"}, {"issuer", "Example"}, {"secret", secret},
                          {"algorithm", "SHA1"}, {"digits", 6}, {"period", 30}},
                      token)
                  .status,
        200);
    // A failed login is included so its log line is checked as well.
    EXPECT_EQ(client.post("/api/auth/login", {{"email", email}, {"password", "wrong password here"}}).status, 401);
    ASSERT_EQ(
        client
            .post("/api/auth/change-password", {{"old_password", kPassword}, {"new_password", "new password 9"}}, token)
            .status,
        200);
    ASSERT_EQ(client.post("/api/auth/forgot-password", {{"email", email}}).status, 200);
    const auto resetCode = lastMail(folder.file("outbox"), email, "reset_password").value()["code"].get<std::string>();
    // Stopping drains the remaining output, so the searches below see the whole log.
    server.stop();

    const auto& log = server.process().output();
    // These positive checks show that request and mail logging were on, so the absence checks
    // below are not passing on an empty log.
    EXPECT_NE(log.find("\"event\":\"mail_written\""), std::string::npos);
    EXPECT_NE(log.find("\"route\":\"/api/accounts\""), std::string::npos);
    for (const auto& clear : {std::string(kPassword), std::string("wrong password here"), std::string("new password 9"),
             code, resetCode, token, secret, std::string("label-in-logs"), std::string("log-1")}) {
        EXPECT_EQ(log.find(clear), std::string::npos) << clear;
    }
    // Every line is one JSON object.
    std::istringstream lines(log);
    // Every line is parsed on its own, so a multi-line or partial entry fails.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(Json::accept(line)) << line;
    }
}

TEST(Process, ServesHttpsWithACertificateAndKey)
{
    TempFolder folder;
    // Makes a self-signed P-256 certificate for 127.0.0.1. Without a usable openssl at that path,
    // the test is skipped rather than failed.
    const auto made = runToCompletion(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
            "/CN=127.0.0.1", "-days", "1", "-keyout", folder.file("key.pem"), "-out", folder.file("cert.pem")},
        {}, 60s);
    if (made.exitCode != 0) {
        GTEST_SKIP() << "openssl could not make a test certificate: " << made.output;
    }
    auto args = outboxArgs(folder);
    args.insert(args.end(), {"--tls-cert", folder.file("cert.pem"), "--tls-key", folder.file("key.pem")});
    Server server(args);
    ASSERT_TRUE(server.running()) << server.process().output();
    EXPECT_NE(server.process().output().find("\"tls\":true"), std::string::npos);

    httplib::SSLClient tls("127.0.0.1", server.port());
    // The certificate is self-signed, so verification is turned off; the test checks TLS serving,
    // not the trust chain.
    tls.enable_server_certificate_verification(false);
    tls.set_connection_timeout(5, 0);
    auto result = tls.Get("/healthz");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"status":"ok"})");
    // The same port must give the plain client no HTTP answer at all.
    EXPECT_EQ(server.client().get("/healthz").status, 0) << "plain HTTP must not be answered";
}

// A mail relay on a loopback port that is refusing (not listening), answering SMTP, or hanging.
class FakeRelay
{
public:
    // Refusing binds nothing, so connects fail. Answering holds an SMTP conversation. Hanging
    // accepts connections and never sends a byte.
    enum class Mode { Refusing, Answering, Hanging };

    // The port is only reserved by number. Nothing listens on it until setMode leaves Refusing, so
    // the relay starts out refusing connections.
    FakeRelay()
        : m_port(freeLoopbackPort())
    { }

    // The accept loop polls every 50 ms and so sees m_stop soon after it is set. It closes the
    // held connections itself before the listener is closed here.
    ~FakeRelay()
    {
        m_stop = true;
        for (auto& thread : m_threads) {
            thread.join();
        }
        if (m_listener >= 0) {
            ::close(m_listener);
        }
    }

    [[nodiscard]] int port() const { return m_port; }

    // The mode is atomic and read by the accept loop for each new connection. The listener and its
    // single thread are created on the first switch away from Refusing. Switching back to Refusing
    // later does not close the listener.
    void setMode(Mode mode)
    {
        m_mode = mode;
        if (mode != Mode::Refusing && m_listener < 0) {
            m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(m_port));
            ASSERT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(::listen(m_listener, 16), 0);
            // Started only when the listener is first made, so there is one accept thread.
            m_threads.emplace_back([this] { acceptLoop(); });
        }
    }

    // Messages received so far (the DATA part).
    std::vector<std::string> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    // `count` is 1-based. It returns the count-th message once that many have arrived, polling
    // every 20 ms until `limit` passes.
    std::optional<std::string> waitForMessage(std::size_t count, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(m_mutex);
                if (m_messages.size() >= count) {
                    return m_messages[count - 1];
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    // Connections are served one at a time on this thread. In Hanging mode a connection is only
    // stored, without a greeting, so the sender blocks waiting for one.
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd descriptor {m_listener, POLLIN, 0};
            if (::poll(&descriptor, 1, 50) <= 0) {
                continue;
            }
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            if (m_mode == Mode::Hanging) {
                std::lock_guard lock(m_mutex);
                m_held.push_back(connection); // never answered
                continue;
            }
            converse(connection);
            ::close(connection);
        }
        // Held connections stay open until the relay is destroyed, then are closed here.
        std::lock_guard lock(m_mutex);
        for (const int held : m_held) {
            ::close(held);
        }
    }

    static bool sendText(int fd, const std::string& text)
    {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // Sends the greeting and reads lines. EHLO or HELO, DATA and QUIT get their own replies, and
    // any other command gets 250. After DATA, input is collected until the end-of-data marker. The
    // conversation ends on QUIT, on a closed socket, or after 5 s without input.
    void converse(int fd)
    {
        sendText(fd, "220 relay.test ESMTP\r\n");
        std::string buffer;
        bool inData = false;
        while (!m_stop) {
            pollfd descriptor {fd, POLLIN, 0};
            if (::poll(&descriptor, 1, 5000) <= 0) {
                return;
            }
            char chunk[4096];
            const auto got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
            for (;;) {
                if (inData) {
                    // The stored message is everything before the terminator, headers included,
                    // without the final dot line.
                    const auto end = buffer.find("\r\n.\r\n");
                    if (end == std::string::npos) {
                        break;
                    }
                    {
                        std::lock_guard lock(m_mutex);
                        m_messages.push_back(buffer.substr(0, end));
                    }
                    // Five bytes: the CRLF, the dot and the CRLF that end the data.
                    buffer.erase(0, end + 5);
                    inData = false;
                    sendText(fd, "250 queued\r\n");
                    continue;
                }
                const auto newline = buffer.find("\r\n");
                if (newline == std::string::npos) {
                    break;
                }
                const auto line = buffer.substr(0, newline);
                buffer.erase(0, newline + 2);
                // Only the first four characters decide the reply, so MAIL FROM and RCPT TO fall
                // to the plain 250 branch.
                const auto verb = line.substr(0, 4);
                if (verb == "EHLO" || verb == "HELO") {
                    sendText(fd, "250 relay.test\r\n");
                } else if (verb == "DATA") {
                    inData = true;
                    sendText(fd, "354 go ahead\r\n");
                } else if (verb == "QUIT") {
                    sendText(fd, "221 bye\r\n");
                    return;
                } else {
                    sendText(fd, "250 ok\r\n");
                }
            }
        }
    }

    int m_port;
    int m_listener = -1;
    std::atomic<Mode> m_mode {Mode::Refusing};
    std::atomic<bool> m_stop {false};
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
    std::vector<int> m_held;
};

// Characters outside the alphabet, such as '=', CR and LF, are skipped. Six bits are added per
// character, and a byte is emitted whenever eight are pending. For "TWE=": T (19) alone gives 6
// bits. W (22) makes value 1238 with 12 bits, emitting 1238>>4 = 77 ('M'). E (4) makes value 79236
// with 10 bits, emitting (79236>>2)&0xFF = 97 ('a'), giving "Ma".
std::string decodeBase64(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const auto index = alphabet.find(c);
        if (index == std::string::npos) {
            continue;
        }
        value = (value << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// The relay starts out refusing. Registration must still answer at once, and the mail is retried
// until the relay answers. When the relay hangs, requests still answer and shutdown still
// completes with status 0.
TEST(Process, MailIsQueuedWhileTheRelayIsDownAndRequestsAnswerAtOnce)
{
    TempFolder folder;
    FakeRelay relay;
    Server server({"--listen", "127.0.0.1:0", "--database", "sqlite:" + folder.file("cloud.db"), "--data-key-file",
        folder.file("data.key"), "--smtp", "smtp://127.0.0.1:" + std::to_string(relay.port()), "--mail-from",
        "noreply@quillkey.test"});
    ASSERT_TRUE(server.running()) << server.process().output();
    // The client gives up long before the relay's own time limits would end a blocked request.
    httplib::Client http("127.0.0.1", server.port());
    // A request held up by mail delivery would exceed this timeout and make `post` return 0.
    http.set_read_timeout(8, 0);
    auto post = [&](const std::string& path, const Json& body) {
        auto result = http.Post(path, body.dump(), "application/json");
        return result ? result->status : 0;
    };

    const std::string email = "queued@example.com";
    ASSERT_EQ(post("/api/auth/register", {{"email", email}, {"password", kPassword}}), 200);
    // Nothing can have arrived yet: nothing listens on the relay port while it refuses.
    EXPECT_TRUE(relay.messages().empty());
    // The first delivery fails and is put back in the queue.
    ASSERT_TRUE(server.process().waitForLine("\"event\":\"mail_retry\"", 30s).has_value()) << server.process().output();

    relay.setMode(FakeRelay::Mode::Answering);
    const auto message = relay.waitForMessage(1, 60s);
    ASSERT_TRUE(message.has_value()) << server.process().output();
    EXPECT_NE(message->find("To: " + email), std::string::npos);
    EXPECT_NE(message->find("Subject: =?UTF-8?B?"), std::string::npos);
    // The body starts at the first blank line after the headers. The CR and LF characters are
    // skipped by the decoder.
    const auto body = decodeBase64(message->substr(message->find("\r\n\r\n")));
    std::smatch match;
    // The verification code is taken as the first run of six digits in the decoded body.
    ASSERT_TRUE(std::regex_search(body, match, std::regex("[0-9]{6}"))) << body;
    EXPECT_TRUE(server.process().waitForLine("\"event\":\"mail_sent\"", 10s).has_value());
    EXPECT_EQ(
        post("/api/auth/verify-email", {{"email", email}, {"verification_code", match.str()}, {"password", kPassword}}),
        200);

    // From here on each connection to the relay is accepted and never answered.
    relay.setMode(FakeRelay::Mode::Hanging);
    EXPECT_EQ(post("/api/auth/forgot-password", {{"email", email}}), 200);
    EXPECT_EQ(post("/api/auth/register", {{"email", "second@example.com"}, {"password", kPassword}}), 200);
    // A delivery stuck on the relay does not hold up shutdown either.
    const auto status = server.stop(10s);
    ASSERT_TRUE(status.has_value()) << "did not stop while the relay hangs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

} // namespace
