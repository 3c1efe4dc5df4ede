// Hot paths of quillkey-cloud: the account list over HTTP (50 records), a durable upsert,
// sealing records and hashing a password.
#include "app.h"
#include "config.h"
#include "crypto.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>

using namespace quillkey::cloud;
using Json = nlohmann::ordered_json;

namespace {

// One service on a temporary SQLite database with a signed-in user holding 50 accounts.
struct Service
{
    // Builds the service in a fresh temporary folder, registers one user, completes the email
    // check by reading the code from the mail outbox, and stores 50 accounts. Every benchmark that
    // calls service() gets this state.
    Service()
    {
        // A random folder name keeps each run's database, key file and outbox apart from any other
        // run.
        folder = std::filesystem::temp_directory_path() / ("quillkey-bench-" + randomUuid());
        std::filesystem::create_directories(folder);
        ServeConfig config;
        // Port 0 lets the system pick a free port, so the client is built only after start(), once
        // app->port() can report it.
        config.listen = {"127.0.0.1", 0};
        config.database = "sqlite:" + (folder / "cloud.db").string();
        config.dataKeyFile = (folder / "data.key").string();
        config.mailOutbox = (folder / "outbox").string();
        config.logRequests = false;
        app = std::make_unique<App>(config);
        app->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", app->port());
        client->set_keep_alive(true);
        const Json credentials = {{"email", "bench@example.com"}, {"password", "bench password"}};
        client->Post("/api/auth/register", credentials.dump(), "application/json");
        std::string code;
        // Only one registration happens, so one mail is expected. If the outbox held several
        // files, the code of whichever file is iterated last would be kept.
        for (const auto& entry : std::filesystem::directory_iterator(folder / "outbox")) {
            std::ifstream in(entry.path());
            code = Json::parse(in)["code"].get<std::string>();
        }
        auto verified = client->Post("/api/auth/verify-email",
            Json {{"email", "bench@example.com"}, {"verification_code", code}, {"password", "bench password"}}.dump(),
            "application/json");
        // The access token from the verify answer goes into the Authorization header that every
        // later request reuses.
        token = Json::parse(verified->body)["access_token"].get<std::string>();
        headers = {{"Authorization", "Bearer " + token}};
        // The 50 records get ids ending 100000000000 through 100000000049, so listFiftyAccounts
        // always reads exactly these 50.
        for (int i = 0; i < 50; ++i) {
            client->Post("/api/accounts", headers, record(i, "account").dump(), "application/json");
        }
    }

    // The client and the app are released before the folder is removed, so the database files are
    // no longer in use when they are deleted.
    ~Service()
    {
        client.reset();
        app.reset();
        std::filesystem::remove_all(folder);
    }

    // The id's last group is 100000000000 + i. For example, i = 7 gives
    // 00000000-0000-4000-8000-100000000007, which keeps the twelve digits a UUID's last group
    // needs.
    static Json record(int i, const std::string& name)
    {
        return {{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)}, {"name", name},
            {"issuer", "Issuer " + std::to_string(i)}, {"secret", "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"},
            {"algorithm", "SHA1"}, {"digits", 6}, {"period", 30}};
    }

    std::filesystem::path folder;
    std::unique_ptr<App> app;
    std::unique_ptr<httplib::Client> client;
    std::string token;
    httplib::Headers headers;
};

Service& service()
{
    // A function-local static is built on first use and shared by both HTTP benchmarks. The setup
    // cost is paid once, outside any timed loop, and the service is torn down at exit.
    static Service instance;
    return instance;
}

void listFiftyAccounts(benchmark::State& state)
{
    auto& s = service();
    for (auto _ : state) {
        auto result = s.client->Get("/api/accounts", s.headers);
        if (!result || result->status != 200) {
            state.SkipWithError("list failed");
            break;
        }
        benchmark::DoNotOptimize(result->body.data());
    }
}
BENCHMARK(listFiftyAccounts)->UseRealTime();

void upsertAccount(benchmark::State& state)
{
    auto& s = service();
    int n = 0;
    for (auto _ : state) {
        // Each upsert targets record 7's id with a new name, so the account is rewritten in place
        // and the list stays at 50.
        const auto body = Service::record(7, "renamed " + std::to_string(++n)).dump();
        auto result = s.client->Post("/api/accounts", s.headers, body, "application/json");
        if (!result || result->status != 200) {
            state.SkipWithError("upsert failed");
            break;
        }
    }
}
BENCHMARK(upsertAccount)->UseRealTime();

void sealAndOpenRecord(benchmark::State& state)
{
    initCrypto();
    std::array<unsigned char, DataKey::kSize> bytes {};
    const auto key = DataKey::fromBytes(bytes);
    const auto plain = Json::array({"alice@example.com", "Example", "JBSWY3DPEHPK3PXP", "SHA1", 6, 30}).dump();
    // Each round seals and opens with the same associated text, so the time covers one encryption
    // and one decryption.
    for (auto _ : state) {
        auto sealed = key.seal(plain, "account\nuser\nid");
        benchmark::DoNotOptimize(key.open(sealed, "account\nuser\nid"));
    }
}
BENCHMARK(sealAndOpenRecord);

void hashPassword(benchmark::State& state)
{
    initCrypto();
    PasswordHasher hasher(1, std::chrono::seconds(10));
    for (auto _ : state) {
        benchmark::DoNotOptimize(hasher.hash("correct horse battery staple"));
    }
}
BENCHMARK(hashPassword)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
