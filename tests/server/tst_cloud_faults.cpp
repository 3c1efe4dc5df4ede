// quillkey-cloud killed with SIGKILL while accounts are being written, a hundred times: every write
// that was answered 2xx is still there afterwards and the database opens clean every time.
#include "store/database.h"
#include "support/child_process.h"
#include "support/cloud_test_support.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace quillkey::cloud;
using namespace quillkey::cloud::test;
using namespace std::chrono_literals;

namespace {

// Each round kills and restarts the service once, so the test restarts it this many times plus one
// final time for the last check.
constexpr int kRounds = 100;
// Number of threads posting records at the same time in each round.
constexpr int kWriters = 3;
constexpr const char* kPassword = "fault test password";

struct Started
{
    std::unique_ptr<ChildProcess> process;
    // Stays 0 when the listening line never appears within the timeout, which the callers'
    // ASSERT_GT on the port turns into a failure.
    int port = 0;
};

// What the service may hold for one id: the last answered value, or a later one whose answer was
// lost in the kill.
struct Expected
{
    // The serialized record from the last write whose answer echoed it back exactly.
    std::string answered;
    // Serialized records sent after that answer whose replies were cut off, so the service may
    // hold any one of them instead.
    std::set<std::string> maybe;
};

class Faults : public ::testing::TestWithParam<std::string>
{
protected:
    // Listens on port 0 and reads the actual port back from the JSON "listening" line the process
    // prints.
    Started start()
    {
        ChildProcess::Options options;
        Started started;
        started.process = std::make_unique<ChildProcess>(
            std::vector<std::string> {QUILLKEY_CLOUD_BINARY, "serve", "--listen", "127.0.0.1:0", "--database",
                m_database, "--data-key-file", m_folder.file("data.key"), "--mail-outbox", m_folder.file("outbox"),
                "--no-request-log", "--max-accounts", "100000"},
            options);
        const auto line = started.process->waitForLine("\"event\":\"listening\"", 60s);
        if (line) {
            started.port = Json::parse(*line)["port"].get<int>();
        }
        return started;
    }

    // Runs after the process is dead, so it checks what is on disk. For SQLite, integrity_check
    // must return a single row reading "ok"; the count query on accounts then has to succeed for
    // either engine.
    void expectDatabaseClean()
    {
        auto database = openDatabase(m_database, 1);
        if (database->dialect() == Dialect::Sqlite) {
            const auto rows = database->read([](Transaction& tx) { return tx.query("PRAGMA integrity_check"); });
            ASSERT_EQ(rows.size(), 1U);
            EXPECT_EQ(rows[0].text(0), "ok");
        }
        database->read([](Transaction& tx) { tx.query("SELECT COUNT(*) FROM accounts"); });
    }

    // The stored records are keyed by id with their dump as the value. Comparison is by dump
    // string, so a stored record matches only if it serializes exactly like the record that was
    // sent.
    void expectEverythingAnswered(CloudClient& client, const std::string& token, int round)
    {
        const auto answer = client.get("/api/accounts", token);
        ASSERT_EQ(answer.status, 200) << "round " << round;
        std::map<std::string, std::string> stored;
        for (const auto& record : answer.json()) {
            stored[record["id"].get<std::string>()] = record.dump();
        }
        for (const auto& [id, expected] : m_expected) {
            const auto found = stored.find(id);
            ASSERT_NE(found, stored.end()) << "round " << round << ": answered write of " << id << " was lost";
            EXPECT_TRUE(found->second == expected.answered || expected.maybe.count(found->second) != 0)
                << "round " << round << ": " << id << " holds " << found->second;
        }
    }

    TempFolder m_folder;
    std::string m_database;
    std::map<std::string, Expected> m_expected;
};

TEST_P(Faults, AnsweredWritesSurviveSigkill)
{
    std::string why;
    // Gives a reason instead of a database when the engine cannot be used here, and the test is
    // then skipped.
    const auto database = databaseFor(GetParam(), m_folder.path(), &why);
    if (!database) {
        GTEST_SKIP() << why;
    }
    m_database = *database;

    auto server = start();
    ASSERT_GT(server.port, 0) << server.process->output();
    // The token is obtained once, before any kill, and reused by every writer and check across all
    // restarts.
    std::string token;
    {
        CloudClient client("127.0.0.1", server.port);
        const std::string email = "faults@example.com";
        ASSERT_EQ(client.post("/api/auth/register", {{"email", email}, {"password", kPassword}}).status, 200);
        // The verification code is read from the outbox folder the server writes mail to, not from
        // a real mailbox.
        const auto code = lastMail(m_folder.file("outbox"), email, "verify_email").value()["code"].get<std::string>();
        const auto verified = client.post(
            "/api/auth/verify-email", {{"email", email}, {"verification_code", code}, {"password", kPassword}});
        ASSERT_EQ(verified.status, 200);
        token = verified.json()["access_token"].get<std::string>();
    }

    int killedMidRequest = 0;
    for (int round = 0; round < kRounds; ++round) {
        // True on every round after the first, because each round ends by resetting the process;
        // each restart first checks that all answered writes survived.
        if (!server.process) {
            server = start();
            ASSERT_GT(server.port, 0) << "round " << round << " did not start: " << server.process->output();
            CloudClient client("127.0.0.1", server.port);
            expectEverythingAnswered(client, token, round);
            if (HasFatalFailure()) {
                return;
            }
        }
        std::mutex mutex;
        std::condition_variable progress;
        std::atomic<int> answered {0};
        std::atomic<bool> stop {false};
        std::atomic<int> lost {0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                CloudClient client("127.0.0.1", server.port);
                std::string previous;
                for (int seq = 0; !stop; ++seq) {
                    // Mostly new records, every third an edit of the writer's previous one.
                    const bool edit = seq % 3 == 2 && !previous.empty();
                    const auto id = edit
                        ? previous
                        : "r" + std::to_string(round) + "-w" + std::to_string(w) + "-" + std::to_string(seq);
                    const Json record = {{"id", id}, {"name", "name " + std::to_string(seq)},
                        {"issuer", "Issuer " + std::to_string(round)}, {"secret", "JBFHX9CSUMMI2IFV"},
                        {"algorithm", "SHA1"}, {"digits", 6}, {"period", 30}};
                    const auto answer = client.post("/api/accounts", record, token);
                    std::lock_guard lock(mutex);
                    // A write counts as answered only if the status is 200 and the body equals the
                    // sent record.
                    if (answer.status == 200 && answer.body == record.dump()) {
                        m_expected[id].answered = record.dump();
                        // A newer answered value replaces older uncertain ones, since those were
                        // sent before it.
                        m_expected[id].maybe.clear();
                        previous = id;
                        ++answered;
                        progress.notify_all();
                    } else {
                        // The kill came first: this write may or may not have been committed.
                        if (m_expected.count(id) != 0) {
                            m_expected[id].maybe.insert(record.dump());
                        }
                        ++lost;
                        // An error reply that arrives before stop is set is a real failure; a
                        // reply with status 0, or any reply after the kill, is expected.
                        if (answer.status != 0 && !stop) {
                            ADD_FAILURE() << "unexpected answer " << answer.status << " " << answer.body;
                        }
                        progress.notify_all();
                        // A writer ends at its first unanswered write and does not retry.
                        return;
                    }
                }
            });
        }
        // Kill after a varying number of answered writes, with the other writers mid-request.
        const int target = 2 + (round * 7) % 11;
        {
            std::unique_lock lock(mutex);
            // Also wakes early if any writer has already failed, so the kill is not held back for
            // the full 60 seconds.
            progress.wait_for(lock, 60s, [&] { return answered >= target || lost > 0; });
        }
        // The signal comes before stop is set, so writers still waiting on a reply are cut off
        // mid-request.
        server.process->signal(SIGKILL);
        stop = true;
        for (auto& writer : writers) {
            writer.join();
        }
        // Fails the round if the wait timed out or a writer failed before enough writes were
        // answered.
        ASSERT_GE(answered.load(), target) << "writes stalled in round " << round;
        killedMidRequest += lost.load();
        (void)server.process->wait(10s);
        // Clearing the process makes the next round start a fresh server on the same database.
        server.process.reset();
        expectDatabaseClean();
        if (HasFatalFailure()) {
            return;
        }
    }
    // The last round also ends with a kill, so this restart is what checks that round's writes.
    server = start();
    ASSERT_GT(server.port, 0);
    CloudClient client("127.0.0.1", server.port);
    expectEverythingAnswered(client, token, kRounds);
    std::cout << "answered writes checked: " << m_expected.size() << ", requests cut by the kill: " << killedMidRequest
              << "\n";
}

// Names each instance after its engine, and that same string is what databaseFor receives.
INSTANTIATE_TEST_SUITE_P(Engines, Faults, ::testing::Values("sqlite", "postgres"),
    [](const ::testing::TestParamInfo<std::string>& engine) { return engine.param; });

} // namespace
