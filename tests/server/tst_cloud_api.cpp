// Drives every endpoint of quillkey-cloud over HTTP on a loopback port, once per storage engine.
#include "app.h"
#include "config.h"
#include "services/update_service.h"
#include "store/database.h"
#include "store/store.h"
#include "support/cloud_test_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>

using namespace quillkey::cloud;
using namespace quillkey::cloud::test;

namespace {

// Fifteen characters, inside the 8 to 128 range the service enforces for passwords.
constexpr const char* kPassword = "correct horse 1";
// Expected bodies are compared byte for byte, so any change in the service's error text breaks
// these tests.
constexpr const char* kUnauthorized = R"({"detail":"登录已失效，请重新登录"})";
constexpr const char* kSignInFailed = R"({"detail":"邮箱或密码错误"})";

// Splits on newlines without making an empty last element for a trailing newline: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Builds a valid account record in which only the id has to differ between calls.
Json account(const std::string& id, const std::string& name = "alice@example.com",
    const std::string& secret = "JBFHX9CSUMMI2IFV")
{
    return Json {{"id", id}, {"name", name}, {"issuer", "Example"}, {"secret", secret}, {"algorithm", "SHA1"},
        {"digits", 6}, {"period", 30}};
}

// Each test runs once per storage engine named by the parameter. A test is skipped when its engine
// is not installed.
class CloudApi : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        std::string why;
        // For "postgres" this creates a fresh database in the shared cluster. For "sqlite" it
        // gives a file in this test's folder.
        const auto database = databaseFor(GetParam(), m_folder.path(), &why);
        if (!database) {
            GTEST_SKIP() << why;
        }
        m_databaseUrl = *database;
        ServeConfig config;
        // Port 0 lets the service choose its own port, which m_app->port() reports after start.
        config.listen = {"127.0.0.1", 0};
        config.database = m_databaseUrl;
        config.dataKeyFile = m_folder.file("data.key");
        config.mailOutbox = outbox();
        // Lets tests act as several client addresses through X-Forwarded-For.
        config.behindTlsProxy = true;
        // The limit of 5 is what AccountRecordsAreValidatedAndLimited expects in its 409 answer.
        config.maxAccounts = 5;
        config.hashConcurrency = 2;
        config.dbPoolSize = 4;
        config.maxConnections = 64;
        config.logRequests = false;
        // Metrics get their own listener, so MetricsCountAnswersOnTheirOwnListener can check that
        // the main port does not serve /metrics.
        config.metricsListen = ListenAddress {"127.0.0.1", 0};
        // The service shares m_clock, so advance() moves the time that every expiry and throttle
        // inside the service uses.
        m_app = std::make_unique<App>(config, m_clock);
        m_app->start();
        m_client = std::make_unique<CloudClient>("127.0.0.1", m_app->port());
    }

    // The app is stopped here, while the temporary folder and the database still exist. The
    // members are destroyed afterwards, so the folder is removed only after the app is gone.
    void TearDown() override { m_app.reset(); }

    [[nodiscard]] std::string outbox() const { return m_folder.file("outbox"); }
    CloudClient& client() { return *m_client; }

    // Moves the service's clock forward.
    void advance(std::int64_t seconds) { m_clock->advance(seconds); }

    // A missing mail is reported as a non-fatal failure and gives an empty code, so the test keeps
    // running and fails again at its next check.
    std::string lastCode(const std::string& email, const std::string& purpose)
    {
        const auto mail = lastMail(outbox(), email, purpose);
        if (!mail || !(*mail)["code"].is_string()) {
            ADD_FAILURE() << "no " << purpose << " mail with a code for " << email;
            return {};
        }
        return (*mail)["code"].get<std::string>();
    }

    // Registers and verifies an address; gives the access token.
    std::string signUp(const std::string& email, const std::string& password = kPassword)
    {
        // Registration mails a code to the outbox, which lastCode then reads back for the
        // verification.
        const auto registered = client().post("/api/auth/register", {{"email", email}, {"password", password}});
        EXPECT_EQ(registered.status, 200) << registered.body;
        const auto verified = client().post("/api/auth/verify-email",
            {{"email", email}, {"verification_code", lastCode(email, "verify_email")}, {"password", password}});
        EXPECT_EQ(verified.status, 200) << verified.body;
        // Gives an empty token when verification failed, so later requests are rejected instead of
        // crashing on a missing field.
        return verified.status == 200 ? verified.json()["access_token"].get<std::string>() : std::string();
    }

    Answer login(const std::string& email, const std::string& password, const std::string& client = {})
    {
        const auto body = Json {{"email", email}, {"password", password}}.dump();
        httplib::Headers headers;
        if (!client.empty()) {
            // The service honours X-Forwarded-For because the fixture sets behindTlsProxy; without
            // the header the requests count against the loopback address.
            headers.emplace("X-Forwarded-For", client);
        }
        return m_client->send("POST", "/api/auth/login", body, "application/json", headers);
    }

    // Every text stored anywhere in the database.
    std::string databaseDump()
    {
        // Only string columns are collected. Numbers and other value types do not appear in the
        // dump.
        auto database = openDatabase(m_databaseUrl, 1);
        std::string dump;
        // The scan covers only these tables, so a new table that holds text has to be added here
        // for the cleartext test to see it.
        for (const char* table :
            {"users", "tokens", "codes", "mail_throttle", "attempts", "accounts", "devices", "service_meta"}) {
            database->read([&](Transaction& tx) {
                for (const auto& row : tx.query(std::string("SELECT * FROM ") + table)) {
                    for (const auto& value : row.values) {
                        if (const auto* text = std::get_if<std::string>(&value)) {
                            dump += *text + "\n";
                        }
                    }
                }
            });
        }
        return dump;
    }

    TempFolder m_folder;
    std::string m_databaseUrl;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::unique_ptr<App> m_app;
    std::unique_ptr<CloudClient> m_client;
};

TEST_P(CloudApi, RegistrationMailsACodeThatSignsTheUserIn)
{
    // The surrounding spaces are removed, but the letter case is kept in the answer and in the
    // mail.
    auto answer = client().post("/api/auth/register", {{"email", " Ann@Example.com "}, {"password", kPassword}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
        R"({"email":"Ann@Example.com","message":"验证码已发送至你的邮箱，请查收","expires_in_seconds":600,"resend_after_seconds":60,"code_sent":true})");

    const auto mails = readOutbox(outbox());
    ASSERT_EQ(mails.size(), 1U);
    const auto& mail = mails.front();
    std::vector<std::string> keys;
    for (const auto& item : mail.items()) {
        keys.push_back(item.key());
    }
    // Json is ordered_json, so key order is preserved and the exact field order of the mail is
    // checked.
    EXPECT_EQ(keys, (std::vector<std::string> {"to", "subject", "body", "code", "purpose", "sent_at"}));
    EXPECT_EQ(mail["to"], "Ann@Example.com");
    EXPECT_EQ(mail["purpose"], "verify_email");
    const auto code = mail["code"].get<std::string>();
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    EXPECT_NE(mail["body"].get<std::string>().find(code), std::string::npos);
    EXPECT_TRUE(std::regex_match(mail["sent_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    // Right password, not verified yet: the app opens its verification screen.
    answer = login("ann@example.com", kPassword);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body,
        R"({"detail":{"message":"邮箱尚未验证，请先完成邮箱验证","verification_required":true,"email":"Ann@Example.com","expires_in_seconds":600,"resend_after_seconds":60,"code_sent":false}})");
    answer = login("ann@example.com", "wrong password");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, kSignInFailed);

    // A correct code with the wrong password must fail the same way as a failed sign-in.
    answer = client().post("/api/auth/verify-email",
        {{"email", "ann@example.com"}, {"verification_code", code}, {"password", "wrong password"}});
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, kSignInFailed);

    answer = client().post(
        "/api/auth/verify-email", {{"email", "ann@example.com"}, {"verification_code", code}, {"password", kPassword}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto session = answer.json();
    ASSERT_EQ(session.size(), 2U);
    const auto token = session["access_token"].get<std::string>();
    // Access tokens are expected to be exactly 43 characters long.
    EXPECT_EQ(token.size(), 43U);
    EXPECT_EQ(session["user"], (Json {{"email", "Ann@Example.com"}}));

    answer = client().get("/api/auth/me", token);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"email":"Ann@Example.com"})");
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");

    // Every sign-in issues a new token; the earlier one is not reused.
    answer = login("ANN@example.com", kPassword);
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.json()["access_token"], token);
    EXPECT_EQ(answer.json()["user"]["email"], "Ann@Example.com");

    // A repeated verification (its first answer was lost) signs in instead of failing.
    answer = client().post(
        "/api/auth/verify-email", {{"email", "ann@example.com"}, {"verification_code", code}, {"password", kPassword}});
    EXPECT_EQ(answer.status, 200);
}

TEST_P(CloudApi, CodesExpireDieAfterFiveWrongTriesAndAreReplacedByResend)
{
    const std::string email = "bob@example.com";
    const Json credentials {{"email", email}, {"password", kPassword}};
    ASSERT_EQ(client().post("/api/auth/register", credentials).status, 200);
    const auto first = lastCode(email, "verify_email");
    auto verify = [&](const std::string& code) {
        return client().post(
            "/api/auth/verify-email", {{"email", email}, {"verification_code", code}, {"password", kPassword}});
    };

    // A resend right after registration is refused for the full 60 s, and the Retry-After header
    // must equal retry_after_seconds in the body.
    auto answer = client().post("/api/auth/resend-verification", credentials);
    EXPECT_EQ(answer.status, 429);
    EXPECT_EQ(answer.body, R"({"detail":{"message":"发送过于频繁，请 60 秒后再试","retry_after_seconds":60}})");
    EXPECT_EQ(answer.header("Retry-After"), std::to_string(answer.json()["detail"]["retry_after_seconds"].get<int>()));

    // 61 s is just past the 60 s resend wait.
    advance(61);
    answer = client().post("/api/auth/resend-verification", credentials);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
        R"({"email":"bob@example.com","message":"验证码已重新发送，请查收邮件","expires_in_seconds":600,"resend_after_seconds":60,"code_sent":true})");
    const auto second = lastCode(email, "verify_email");
    ASSERT_EQ(readOutbox(outbox()).size(), 2U);

    // The wrong code is chosen so that it can never equal the valid one.
    const std::string wrong = second == "000000" ? "111111" : "000000";
    // A resend replaces the first code, so trying the first code is the first wrong try and leaves
    // 4. If both codes happened to be equal, a plain wrong code spends that first try instead.
    if (first != second) {
        answer = verify(first); // replaced
        EXPECT_EQ(answer.body, R"({"detail":"验证码错误，还可尝试 4 次"})");
    } else {
        answer = verify(wrong);
    }
    // Tries two to four leave 3, 2 and 1. The fifth wrong try below kills the code, and after that
    // even the right code is refused.
    for (int left = 3; left >= 1; --left) {
        answer = verify(wrong);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, R"({"detail":"验证码错误，还可尝试 )" + std::to_string(left) + R"( 次"})");
    }
    answer = verify(wrong);
    EXPECT_EQ(answer.body, R"({"detail":"验证码错误次数过多，已失效，请重新发送"})");
    answer = verify(second); // right, but dead
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"detail":"验证码已失效，请重新发送"})");

    advance(61);
    ASSERT_EQ(client().post("/api/auth/resend-verification", credentials).status, 200);
    const auto third = lastCode(email, "verify_email");
    // A code lasts 600 s from its sending, so 601 s later it has expired.
    advance(601);
    answer = verify(third);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"detail":"验证码已过期，请重新发送"})");

    advance(61);
    ASSERT_EQ(client().post("/api/auth/resend-verification", credentials).status, 200);
    // 590 s is still inside the 600 s lifetime, so this code verifies.
    advance(590);
    EXPECT_EQ(verify(lastCode(email, "verify_email")).status, 200);
    EXPECT_EQ(client().post("/api/auth/resend-verification", credentials).body,
        R"({"detail":"该邮箱已完成验证，请直接登录"})");
}

TEST_P(CloudApi, RegisteringAgainTellsWhetherACodeWasSentAndHowLongTheCurrentOneLasts)
{
    const Json credentials {{"email", "rita@example.com"}, {"password", kPassword}};
    ASSERT_EQ(client().post("/api/auth/register", credentials).status, 200);
    struct Step
    {
        std::int64_t advance;
        std::string answer;
        std::size_t mails;
    };
    // clang-format off
    const std::vector<Step> steps = {
        {20, R"({"email":"rita@example.com","message":"验证码已发送至你的邮箱，请查收","expires_in_seconds":580,"resend_after_seconds":40,"code_sent":false})", 1},
        {39, R"({"email":"rita@example.com","message":"验证码已发送至你的邮箱，请查收","expires_in_seconds":541,"resend_after_seconds":1,"code_sent":false})", 1},
        {1, R"({"email":"rita@example.com","message":"验证码已发送至你的邮箱，请查收","expires_in_seconds":600,"resend_after_seconds":60,"code_sent":true})", 2},
    };
    // clang-format on
    for (const auto& step : steps) {
        advance(step.advance);
        const auto answer = client().post("/api/auth/register", credentials);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, step.answer);
        EXPECT_EQ(readOutbox(outbox()).size(), step.mails);
    }
    // The resend wait of the code just sent is counted from its sending.
    advance(15);
    const auto answer = client().post("/api/auth/resend-verification", credentials);
    EXPECT_EQ(answer.status, 429);
    EXPECT_EQ(answer.json()["detail"]["retry_after_seconds"], 45);
}

TEST_P(CloudApi, FailedSignInsAreLimitedPerAccountKnownOrNot)
{
    signUp("carol@example.com");
    // The unknown address gets the same ten 401 answers and the same lock as the real account, so
    // the lock does not reveal whether an account exists.
    for (const std::string email : {"carol@example.com", "nobody@example.com"}) {
        for (int i = 0; i < 10; ++i) {
            const auto answer = login(email, "wrong password " + std::to_string(i));
            ASSERT_EQ(answer.status, 401);
            ASSERT_EQ(answer.body, kSignInFailed);
        }
        // The right password does not help while the account is locked.
        const auto answer = login(email, kPassword);
        EXPECT_EQ(answer.status, 429) << email;
        const auto detail = answer.json()["detail"];
        EXPECT_EQ(detail["message"], "登录失败次数过多，请 15 分钟后再试");
        const auto wait = detail["retry_after_seconds"].get<int>();
        EXPECT_EQ(wait, 900);
        EXPECT_EQ(answer.header("Retry-After"), std::to_string(wait));
    }
    // The lock lasts 900 s, so 901 s later the right password works again.
    advance(901);
    EXPECT_EQ(login("carol@example.com", kPassword).status, 200);
}

TEST_P(CloudApi, FailedAttemptsAreLimitedPerClientAddress)
{
    signUp("dave@example.com");
    // The forwarded list has two entries, and the limit follows the last one, 198.51.100.7. The
    // first entry is shared by both addresses and does not trip the limit for 198.51.100.8.
    auto reset = [&](const std::string& address, const std::string& code) {
        const auto body
            = Json {{"email", "dave@example.com"}, {"reset_code", code}, {"new_password", "new password 1"}};
        return client().send("POST", "/api/auth/reset-password", body.dump(), "application/json",
            {{"X-Forwarded-For", "203.0.113.9, " + address}});
    };
    // "12345x" is not a valid code, so each try fails with 400. Failures from different endpoints
    // add up: 99 resets plus the login below make 100.
    for (int i = 0; i < 99; ++i) {
        ASSERT_EQ(reset("198.51.100.7", "12345x").status, 400);
    }
    EXPECT_EQ(login("dave@example.com", "wrong password", "198.51.100.7").status, 401); // the 100th failure
    // After 100 failures, both a correct-looking reset and the right password are refused from
    // that address for 15 minutes.
    for (const auto& answer : {reset("198.51.100.7", "123456"), login("dave@example.com", kPassword, "198.51.100.7")}) {
        EXPECT_EQ(answer.status, 429);
        EXPECT_EQ(answer.json()["detail"]["message"], "尝试次数过多，请 15 分钟后再试");
        EXPECT_FALSE(answer.header("Retry-After").empty());
    }
    // Another address is not affected, and neither is the account itself.
    EXPECT_EQ(login("dave@example.com", kPassword, "198.51.100.8").status, 200);
    advance(901);
    EXPECT_EQ(login("dave@example.com", kPassword, "198.51.100.7").status, 200);
}

TEST_P(CloudApi, RegistrationsAreLimitedPerClientAddress)
{
    auto registerFrom = [&](const std::string& address, int n) {
        const auto body = Json {{"email", "user" + std::to_string(n) + "@example.com"}, {"password", kPassword}};
        return client().send(
            "POST", "/api/auth/register", body.dump(), "application/json", {{"X-Forwarded-For", address}});
    };
    // Fifty registrations from one address within an hour pass. The 51st is refused, while another
    // address is unaffected.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(registerFrom("198.51.100.20", i).status, 200);
    }
    const auto answer = registerFrom("198.51.100.20", 50);
    EXPECT_EQ(answer.status, 429);
    EXPECT_EQ(answer.json()["detail"]["message"], "注册请求过于频繁，请 60 分钟后再试");
    EXPECT_EQ(registerFrom("198.51.100.21", 51).status, 200);
    // 3601 s is just past the one-hour window, so the first address may register again.
    advance(3601);
    EXPECT_EQ(registerFrom("198.51.100.20", 52).status, 200);
}

TEST_P(CloudApi, RegistrationAndPasswordResetDoNotRevealWhoHasAnAccount)
{
    signUp("erin@example.com");
    ASSERT_EQ(
        client().post("/api/auth/register", {{"email", "pending@example.com"}, {"password", kPassword}}).status, 200);
    const auto mailsBefore = readOutbox(outbox()).size();

    // Replaces the address and every digit run with placeholders, so two bodies compare equal if
    // they differ only in those parts.
    auto neutral = [](std::string body, const std::string& email) {
        return std::regex_replace(std::regex_replace(body, std::regex(email), "EMAIL"), std::regex("[0-9]+"), "N");
    };
    const auto known
        = client().post("/api/auth/register", {{"email", "erin@example.com"}, {"password", "other password"}});
    const auto unknown
        = client().post("/api/auth/register", {{"email", "frank@example.com"}, {"password", "other password"}});
    EXPECT_EQ(known.status, unknown.status);
    EXPECT_EQ(neutral(known.body, "erin@example.com"), neutral(unknown.body, "frank@example.com"));
    // The owner is told; the password is not touched.
    const auto notice = lastMail(outbox(), "erin@example.com", "register_existing");
    ASSERT_TRUE(notice.has_value());
    EXPECT_TRUE((*notice)["code"].is_null());
    EXPECT_EQ(login("erin@example.com", kPassword).status, 200);
    EXPECT_EQ(login("erin@example.com", "other password").status, 401);

    std::vector<Answer> first;
    std::vector<Answer> again;
    // Each address gets an immediate second request, which is throttled. Only the verified account
    // is mailed a reset code.
    for (const std::string email : {"erin@example.com", "pending@example.com", "ghost@example.com"}) {
        first.push_back(client().post("/api/auth/forgot-password", {{"email", email}}));
        again.push_back(client().post("/api/auth/forgot-password", {{"email", email}}));
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].status, 200);
        EXPECT_EQ(first[i].body, R"({"message":"如果该邮箱已注册并完成验证，您会收到重置邮件。"})");
        EXPECT_EQ(again[i].status, 429);
        EXPECT_EQ(neutral(again[i].body, ""), neutral(again[0].body, ""));
        EXPECT_EQ(again[i].header("Retry-After").empty(), false);
    }
    // Mail went only to the verified account: its notice, the new account's code and one reset code.
    const auto mails = readOutbox(outbox());
    // The three new mails, in outbox order, are Erin's notice, Frank's verification code and
    // Erin's reset code, so the second-to-last goes to Frank.
    ASSERT_EQ(mails.size(), mailsBefore + 3);
    EXPECT_EQ(mails.back()["to"], "erin@example.com");
    EXPECT_EQ(mails.back()["purpose"], "reset_password");
    EXPECT_EQ(mails[mails.size() - 2]["to"], "frank@example.com");
}

TEST_P(CloudApi, PasswordResetRevokesEveryTokenAndCodesLastFifteenMinutes)
{
    const std::string email = "gina@example.com";
    const auto token = signUp(email);
    const auto other = login(email, kPassword).json()["access_token"].get<std::string>();
    ASSERT_EQ(client().post("/api/auth/forgot-password", {{"email", email}}).status, 200);
    const auto code = lastCode(email, "reset_password");
    auto reset = [&](const std::string& resetCode, const std::string& password) {
        return client().post(
            "/api/auth/reset-password", {{"email", email}, {"reset_code", resetCode}, {"new_password", password}});
    };

    // Password length is checked, and rejected, while the code stays usable for the tries below.
    EXPECT_EQ(reset(code, "short").body, R"({"detail":"密码长度需为 8 到 128 位"})");
    auto answer = reset(code == "000000" ? "111111" : "000000", "new password 1");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"detail":"验证码无效或已过期，请重新获取"})");
    // After 14 minutes, the reset code is still inside its 15-minute lifetime.
    advance(14 * 60);
    answer = reset(code, "new password 1");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"message":"密码已重置，请使用新密码登录"})");
    // A successful reset revokes both tokens issued before it, including the one from sign-up.
    for (const auto& old : {token, other}) {
        answer = client().get("/api/auth/me", old);
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.body, kUnauthorized);
    }
    EXPECT_EQ(login(email, kPassword).status, 401);
    EXPECT_EQ(login(email, "new password 1").status, 200);
    EXPECT_EQ(reset(code, "newer password 2").status, 400); // single use

    // The 61 s wait lets a new reset request pass the 60 s throttle. The code mailed then expires
    // after 15 minutes and one second.
    advance(61);
    ASSERT_EQ(client().post("/api/auth/forgot-password", {{"email", email}}).status, 200);
    advance(15 * 60 + 1);
    EXPECT_EQ(reset(lastCode(email, "reset_password"), "newer password 2").status, 400);
}

TEST_P(CloudApi, ChangingThePasswordKeepsOnlyTheCallersSession)
{
    const std::string email = "hank@example.com";
    const auto first = signUp(email);
    const auto caller = login(email, kPassword).json()["access_token"].get<std::string>();
    const auto change = [&](const std::string& token, const std::string& old, const std::string& fresh) {
        return client().post("/api/auth/change-password", {{"old_password", old}, {"new_password", fresh}}, token);
    };
    // A wrong current password, a missing token and a too-short new password are all rejected
    // before anything changes.
    auto answer = change(caller, "wrong password", "changed password 1");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"detail":"当前密码错误"})");
    EXPECT_EQ(change("", kPassword, "changed password 1").body, kUnauthorized);
    EXPECT_EQ(change(caller, kPassword, "1234567").body, R"({"detail":"密码长度需为 8 到 128 位"})");

    answer = change(caller, kPassword, "changed password 1");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"message":"密码已更新"})");
    // Only the token that made the change stays valid; the sign-up token is revoked.
    EXPECT_EQ(client().get("/api/auth/me", caller).status, 200);
    EXPECT_EQ(client().get("/api/auth/me", first).status, 401);
    EXPECT_EQ(login(email, kPassword).status, 401);
    EXPECT_EQ(login(email, "changed password 1").status, 200);
}

TEST_P(CloudApi, TokensExpireAfterThirtyDaysUnused)
{
    const auto token = signUp("ivan@example.com");
    constexpr std::int64_t day = 86400;
    // Each use restarts the 30 days: two gaps of 29 days pass, and then 30 days and one second of
    // silence expires the token.
    advance(29 * day);
    EXPECT_EQ(client().get("/api/accounts", token).status, 200);
    advance(29 * day); // counted from the last use, not from sign-in
    EXPECT_EQ(client().get("/api/auth/me", token).status, 200);
    advance(30 * day + 1);
    const auto answer = client().get("/api/accounts", token);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, kUnauthorized);
    // A string of the right length, 43 characters, is still refused, so the length alone does not
    // pass the check.
    for (const std::string& bad : std::vector<std::string> {"", "not-a-token", std::string(43, 'A')}) {
        EXPECT_EQ(client().get("/api/auth/me", bad).status, 401) << bad;
    }
}

TEST_P(CloudApi, AccountRecordsAreStoredExactlyAsSentInAStableOrder)
{
    const auto token = signUp("judy@example.com");
    std::vector<Json> records = {
        account("6f9619ff-8b86-4d01-b42d-00c04fc964ff"),
        Json {{"id", "a/b c?#%"}, {"name", "名字 \"quoted\" \\ back\nslash 😀"}, {"issuer", ""},
            {"secret", "GEZDGNBVGY3TQOJQ"}, {"algorithm", "MD5"}, {"digits", 8}, {"period", 60}},
        Json {{"id", "第三"}, {"name", ""}, {"issuer", "Ü\u00e9\x01x"}, {"secret", "JBSWY3DP"}, {"algorithm", "SHA512"},
            {"digits", 10}, {"period", 1}},
    };
    for (const auto& record : records) {
        const auto answer = client().post("/api/accounts", record, token);
        ASSERT_EQ(answer.status, 200) << answer.body;
        // Each record is echoed back byte for byte, with Unicode, control characters and empty
        // strings intact.
        EXPECT_EQ(answer.json().dump(), record.dump());
    }
    // An edit keeps the record's place.
    records[0]["name"] = "renamed@example.com";
    // Posting an existing id replaces that record in place, so the list order below is unchanged.
    ASSERT_EQ(client().post("/api/accounts", records[0], token).json().dump(), records[0].dump());

    auto answer = client().get("/api/accounts", token);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json().dump(), Json(records).dump());
    EXPECT_EQ(client().get("/api/accounts", token).body, answer.body);

    // Another user sees and removes nothing of it.
    const auto stranger = signUp("ken@example.com");
    EXPECT_EQ(client().get("/api/accounts", stranger).body, "[]");
    // A stranger's delete gets 404, the same answer as for a missing record, so other users' ids
    // are not revealed.
    EXPECT_EQ(client().del("/api/accounts/" + encodeSegment(records[1]["id"]), stranger).status, 404);

    answer = client().del("/api/accounts/" + encodeSegment(records[1]["id"]), token);
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.body, "");
    // A second delete of the same id answers 404.
    answer = client().del("/api/accounts/" + encodeSegment(records[1]["id"]), token);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, R"({"detail":"账号不存在或已删除"})");
    records.erase(records.begin() + 1);
    EXPECT_EQ(client().get("/api/accounts", token).json().dump(), Json(records).dump());
    EXPECT_EQ(client().get("/api/accounts").status, 401);
    EXPECT_EQ(client().del("/api/accounts/x").status, 401);
}

// Brotli at the library's quality cost milliseconds of CPU per answer; a client that accepts it
// gets gzip when it accepts that too, else the plain body, and always the same decoded body.
TEST_P(CloudApi, AnswersAreNeverBrotliEncoded)
{
    // Two records make the answer body larger than a trivial one.
    const auto token = signUp("olga@example.com");
    for (const char* id : {"6f9619ff-8b86-4d01-b42d-00c04fc964ff", "second"}) {
        ASSERT_EQ(client().post("/api/accounts", account(id), token).status, 200);
    }
    const auto plain = client().send(
        "GET", "/api/accounts", {}, {}, {{"Authorization", "Bearer " + token}, {"Accept-Encoding", "identity"}});
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Content-Encoding"), "");
    EXPECT_EQ(plain.json().size(), 2U);

    // Each case pairs the Accept-Encoding headers sent with the Content-Encoding expected back.
    // Brotli is never chosen, even at higher weight or in a separate header line. An empty
    // expectation means the plain body.
    const std::vector<std::pair<httplib::Headers, std::string>> cases = {
        {{{"Accept-Encoding", "br"}}, ""},
        {{{"Accept-Encoding", "gzip, deflate, br"}}, "gzip"},
        {{{"Accept-Encoding", "BR;q=1.0, gzip;q=0.5"}}, "gzip"},
        {{{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}}, "gzip"},
    };
    for (const auto& [accepted, coding] : cases) {
        auto headers = accepted;
        headers.emplace("Authorization", "Bearer " + token);
        const auto answer = client().send("GET", "/api/accounts", {}, {}, headers);
        ASSERT_EQ(answer.status, 200) << coding;
        EXPECT_EQ(answer.header("Content-Encoding"), coding) << accepted.begin()->second;
        // Whatever the encoding, httplib hands back the decoded body, which must equal the plain
        // one.
        EXPECT_EQ(answer.body, plain.body) << accepted.begin()->second;
    }
}

TEST_P(CloudApi, AccountRecordsAreValidatedAndLimited)
{
    const auto token = signUp("lena@example.com");
    struct Case
    {
        const char* name;
        Json body;
        std::string detail;
    };
    // Each case changes or removes one field of an otherwise valid record, so the expected message
    // names exactly that field.
    auto with = [](const char* member, Json value) {
        auto record = account("x");
        record[member] = std::move(value);
        return record;
    };
    auto without = [](const char* member) {
        auto record = account("x");
        record.erase(member);
        return record;
    };
    const std::vector<Case> cases = {
        {"empty id", with("id", ""), "账号数据无效：id 不能为空"},
        {"numeric id", with("id", 5), "账号数据无效：id 必须是文本"},
        {"dot id", with("id", "."), "账号数据无效：id 不能是 . 或 .."},
        {"dot-dot id", with("id", ".."), "账号数据无效：id 不能是 . 或 .."},
        {"no secret", without("secret"), "账号数据无效：secret 必须是文本"},
        {"empty secret", with("secret", ""), "账号数据无效：secret 不能为空"},
        {"null name", with("name", nullptr), "账号数据无效：name 必须是文本"},
        {"digits as text", with("digits", "6"), "账号数据无效：digits 必须是整数"},
        {"fractional period", with("period", 30.5), "账号数据无效：period 必须是整数"},
        {"no period", without("period"), "账号数据无效：period 必须是整数"},
        {"huge secret", with("secret", std::string(2000, 'A')), "账号数据过大：secret"},
        {"array", Json::array({account("x")}), "账号数据无效"},
    };
    for (const auto& c : cases) {
        const auto answer = client().post("/api/accounts", c.body, token);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_EQ(answer.json()["detail"], c.detail) << c.name;
    }
    EXPECT_EQ(client().post("/api/accounts", account("x"), "").status, 401);
    // A body that is valid JSON but labelled text/plain is refused with 415 before it is parsed.
    EXPECT_EQ(client().postRaw("/api/accounts", account("x").dump(), "text/plain", token).status, 415);
    EXPECT_EQ(client().postRaw("/api/accounts", "{\"id\":", "application/json", token).body,
        R"({"detail":"请求内容不是有效的 JSON"})");

    // An integral 6.0 is an integer.
    auto whole = account("whole");
    // 6.0 passes as an integer and is stored and echoed as 6.
    whole["digits"] = 6.0;
    auto answer = client().post("/api/accounts", whole, token);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json()["digits"].dump(), "6");

    // This server keeps at most five records per user; replacing one is always possible.
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(client().post("/api/accounts", account("r" + std::to_string(i)), token).status, 200);
    }
    answer = client().post("/api/accounts", account("r5"), token);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, R"({"detail":"云端最多保存 5 个账号，已达上限"})");
    // Replacing an existing id does not add a record, so it passes even at the limit.
    EXPECT_EQ(client().post("/api/accounts", account("r1", "renamed"), token).status, 200);
}

TEST_P(CloudApi, NoSecretCodePasswordOrTokenIsStoredInTheClear)
{
    const std::string email = "mia@example.com";
    const auto token = signUp(email);
    const auto secret = "KRRROQQTCRKAG9PXFERM277VSDXN45TTS6OM";
    ASSERT_EQ(client().post("/api/accounts", account("acct-1", "mia.private.label", secret), token).status, 200);
    ASSERT_EQ(client().post("/api/auth/forgot-password", {{"email", email}}).status, 200);
    const auto dump = databaseDump();
    // The address itself is stored readable. Finding it shows that the dump really reaches the
    // stored rows.
    ASSERT_NE(dump.find(email), std::string::npos); // the scan does see the data
    for (const std::string& clear : std::vector<std::string> {std::string(secret), std::string("mia.private.label"),
             std::string(kPassword), token, lastCode(email, "reset_password"), lastCode(email, "verify_email")}) {
        EXPECT_EQ(dump.find(clear), std::string::npos) << clear;
    }
    // The API still gives back the original secret, so the stored form can be turned back into the
    // secret.
    EXPECT_EQ(client().get("/api/accounts", token).json()[0]["secret"], secret);
}

TEST_P(CloudApi, DeviceReportsAreStoredWithOrWithoutAToken)
{
    const auto token = signUp("nina@example.com");
    const Json report = {{"installation_id", "580f9abf-cba2-47ec-a20b-03c85c5e75e2"}, {"platform", "windows"},
        {"hostname", "desk.example"},
        {"hardware_info", {{"architecture", "AMD64"}, {"processor_count", 8}, {"memory_bytes", 17179869184}}},
        {"manufacturer", nullptr}, {"model", nullptr}, {"os_name", "Windows 11 Pro"},
        {"os_version", "23H2 (build 22631)"}, {"is_physical_device", true}, {"identity_source", "hardware_sha256_v1"},
        {"app_version", "1.0.0"}, {"app_build", "1"}, {"locale", "zh_CN"}, {"timezone_offset_minutes", 480}};
    // A report without a token is accepted. The second report, with the same installation id and a
    // valid token, ties that device to the user.
    auto answer = client().put("/api/devices/current", report);
    EXPECT_EQ(answer.status, 204);
    answer = client().put("/api/devices/current", report, token);
    EXPECT_EQ(answer.status, 204);
    // A token that is no longer valid counts as none: the report is stored without a user.
    const auto revoked = login("nina@example.com", kPassword).json()["access_token"].get<std::string>();
    ASSERT_EQ(client()
                  .post("/api/auth/change-password",
                      {{"old_password", kPassword}, {"new_password", "changed password 1"}}, token)
                  .status,
        200);
    for (const auto& stale : {std::string("bogus"), revoked}) {
        auto anonymous = report;
        // The ids are made from token length: "bogus" has 5 characters and the revoked token has
        // 43, giving "stale-5" and "stale-43".
        anonymous["installation_id"] = "stale-" + std::to_string(stale.size());
        answer = client().put("/api/devices/current", anonymous, stale);
        EXPECT_EQ(answer.status, 204) << answer.body;
    }
    // A report missing required fields gets 400, and a form content type gets 415.
    EXPECT_EQ(client().put("/api/devices/current", Json {{"platform", "windows"}}).status, 400);
    EXPECT_EQ(
        client().send("PUT", "/api/devices/current", report.dump(), "application/x-www-form-urlencoded", {}).status,
        415);

    auto database = openDatabase(m_databaseUrl, 1);
    const auto rows = database->read([](Transaction& tx) {
        return tx.query("SELECT d.report, u.email FROM devices d JOIN users u ON u.id = d.user_id");
    });
    // Only the first installation is linked to a user, and its stored report equals the one sent,
    // byte for byte.
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(Json::parse(rows[0].text(0)).dump(), report.dump());
    EXPECT_EQ(rows[0].text(1), "nina@example.com");
    const auto anonymous = database->read([](Transaction& tx) {
        return tx.query("SELECT installation_id FROM devices WHERE user_id IS NULL ORDER BY installation_id");
    });
    ASSERT_EQ(anonymous.size(), 2U);
    // The ids sort as text, so "stale-43" comes before "stale-5", because '4' sorts before '5'.
    EXPECT_EQ(anonymous[0].text(0), "stale-43");
    EXPECT_EQ(anonymous[1].text(0), "stale-5");
}

TEST_P(CloudApi, UpdateCheckComparesWithThePublishedPolicy)
{
    auto check = [&](const std::string& version) {
        return client().post("/api/app/update-check", {{"current_version", version}, {"platform", "windows"}});
    };
    // With no published policy, the answer names 1.0.0 as latest and leaves every optional field
    // null.
    auto answer = check("1.0.0");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
        R"({"latest_version":"1.0.0","has_update":false,"force_update":false,"min_supported_version":null,"download_url":null,"release_notes":null})");

    PublishConfig policy;
    policy.latest = "1.10.0";
    policy.minSupported = "1.2";
    policy.downloadUrl = "https://downloads.example.com/quillkey-1.10.0.exe";
    policy.notes = "修复同步问题";
    UpdateService::publish(*openStore(m_databaseUrl, 1), policy, 0);

    // 1.1.9 is below the minimum 1.2, so the update is forced.
    answer = check("1.1.9");
    EXPECT_EQ(answer.body,
        R"({"latest_version":"1.10.0","has_update":true,"force_update":true,"min_supported_version":"1.2","download_url":"https://downloads.example.com/quillkey-1.10.0.exe","release_notes":"修复同步问题"})");
    struct Case
    {
        const char* version;
        bool hasUpdate;
        bool forceUpdate;
    };
    for (const auto& c : {Case {"1.2.0", true, false}, Case {"1.9.9", true, false}, Case {"1.10", false, false},
             Case {"1.10.0.1", false, false}, Case {"2.0.0", false, false}, Case {"0.9", true, true}}) {
        answer = check(c.version);
        EXPECT_EQ(answer.json()["has_update"], c.hasUpdate) << c.version;
        EXPECT_EQ(answer.json()["force_update"], c.forceUpdate) << c.version;
    }
    // A suffix such as -beta is not a valid version, and a missing platform is also rejected with
    // 400.
    answer = check("1.2-beta");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"detail":"版本号格式无效"})");
    EXPECT_EQ(client().post("/api/app/update-check", {{"current_version", "1.0"}}).status, 400);
}

// Clients compare their clock with the service's: every answer, success or error, is dated by the
// service's clock in HTTP's date form.
TEST_P(CloudApi, EveryAnswerCarriesTheServiceDate)
{
    // 3661 s is one hour, one minute and one second past the clock's start, which the Date header
    // must show to the second.
    advance(3661);
    auto answer = client().post("/api/app/update-check", {{"current_version", "1.0.0"}, {"platform", "windows"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Date"), "Tue, 15 Dec 2026 01:01:01 GMT");
    // Twenty days on, the 404 and 401 answers carry the service's time too, not the real time.
    advance(86400 * 20);
    EXPECT_EQ(client().get("/api/nothing-here").header("Date"), "Mon, 04 Jan 2027 01:01:01 GMT");
    EXPECT_EQ(client().get("/api/auth/me", "not-a-token").header("Date"), "Mon, 04 Jan 2027 01:01:01 GMT");
}

TEST_P(CloudApi, ErrorsUseTheErrorObject)
{
    auto answer = client().get("/api/nothing-here");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, R"({"detail":"请求的接口不存在"})");
    answer = client().postRaw("/api/auth/login", R"({"email":"a@b.c","password":"12345678"})", "text/plain");
    EXPECT_EQ(answer.status, 415);
    EXPECT_EQ(answer.body, R"({"detail":"请求内容必须是 JSON（application/json）"})");
    // A charset parameter after application/json is accepted, so broken JSON gets 400 rather than
    // 415.
    answer = client().postRaw("/api/auth/login", "[1,2", "application/json; charset=utf-8");
    EXPECT_EQ(answer.status, 400);
    answer = client().post("/api/auth/login", {{"email", "a@b.c"}});
    EXPECT_EQ(answer.body, R"({"detail":"请求参数无效，请检查输入内容"})");
    answer = client().post("/api/auth/register", {{"email", "not an address"}, {"password", kPassword}});
    EXPECT_EQ(answer.body, R"({"detail":"请输入有效的邮箱地址"})");
    // Eight UTF-16 units pass, seven do not; an emoji counts as two.
    answer = client().post("/api/auth/register", {{"email", "o@example.com"}, {"password", "密码密码密码😀"}});
    EXPECT_EQ(answer.status, 200);
    answer = client().post("/api/auth/register", {{"email", "p@example.com"}, {"password", "密码密码密码密"}});
    EXPECT_EQ(answer.body, R"({"detail":"密码长度需为 8 到 128 位"})");
    answer = client().post("/api/auth/register", {{"email", "q@example.com"}, {"password", std::string(129, 'x')}});
    EXPECT_EQ(answer.status, 400);
    // A body of 128 KiB of spaces is refused as too large, before any JSON parsing.
    answer = client().postRaw("/api/auth/login", std::string(128 * 1024, ' '), "application/json");
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, R"({"detail":"请求内容过大"})");
    httplib::Headers many;
    // A hundred extra headers exceed the header limit and get 431. The plain /healthz request
    // after them still works.
    for (int i = 0; i < 100; ++i) {
        many.emplace("X-Filler-" + std::to_string(i), "x");
    }
    answer = client().send("GET", "/healthz", {}, {}, many);
    EXPECT_EQ(answer.status, 431);
    EXPECT_EQ(answer.body, R"({"detail":"请求头过大"})");
    answer = client().get("/healthz");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"status":"ok"})");
}

TEST_P(CloudApi, MetricsCountAnswersOnTheirOwnListener)
{
    EXPECT_EQ(client().get("/healthz").status, 200);
    EXPECT_EQ(client().get("/healthz").status, 200);
    // Together with /metrics on the main port just below, this gives the expected counts: two
    // /healthz answers, one failed login and two unmatched routes.
    EXPECT_EQ(login("nobody@example.com", "wrong password").status, 401);
    EXPECT_EQ(client().get("/api/accounts/x").status, 404);
    // Only the operator's listener answers /metrics.
    EXPECT_EQ(client().get("/metrics").status, 404);

    CloudClient operatorClient("127.0.0.1", m_app->metricsPort());
    const auto answer = operatorClient.get("/metrics");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    std::map<std::string, std::string> samples;
    // Comment lines starting with # and empty lines are skipped. Each sample is split at its last
    // space into the series name and its value.
    for (const auto& line : splitLines(answer.body)) {
        if (!line.empty() && line.front() != '#') {
            const auto space = line.rfind(' ');
            samples[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> expected = {
        {R"(quillkey_http_requests_total{method="GET",route="/healthz",status="200"})", "2"},
        {R"(quillkey_http_requests_total{method="POST",route="/api/auth/login",status="401"})", "1"},
        {R"x(quillkey_http_requests_total{method="GET",route="(none)",status="404"})x", "2"},
        {R"(quillkey_http_request_duration_seconds_bucket{route="/healthz",le="+Inf"})", "2"},
        {R"(quillkey_http_request_duration_seconds_count{route="/api/auth/login"})", "1"},
        {"quillkey_password_hashes_waiting", "0"},
        {"quillkey_password_hashes_running", "0"},
        {"quillkey_db_pool_waiting", "0"},
        {"quillkey_db_pool_timeouts_total", "0"},
        {"quillkey_mail_queue_length", "0"},
        {"quillkey_mail_failures_total", "0"},
    };
    // clang-format on
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(samples[name], value) << name << "\n" << answer.body;
    }
    // The pool-waits counter only has to exist, since its value depends on timing.
    EXPECT_EQ(samples.count("quillkey_db_pool_waits_total"), 1U);
    // The login took an Argon2id verification: it cannot have been in the first bucket.
    EXPECT_EQ(samples[R"(quillkey_http_request_duration_seconds_bucket{route="/api/auth/login",le="0.001"})"], "0");
}

// The engine name becomes the suffix of each test name, for example CloudApi.X/sqlite.
INSTANTIATE_TEST_SUITE_P(Engines, CloudApi, ::testing::Values("sqlite", "postgres"),
    [](const ::testing::TestParamInfo<std::string>& engine) { return engine.param; });

} // namespace
