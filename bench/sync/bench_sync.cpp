// The first sync of 1,000 accounts: every one is sent to a local quillkey-cloud, then the list is
// fetched and merged. The confirmations go to the store in batches, so the cost in the secure store
// is a handful of whole-document writes rather than one per account. Measured with the in-memory
// store and with the real Secret Service (inside a D-Bus session with an unlocked gnome-keyring;
// skipped when none is reachable). For comparison, one write per confirmation, as the engine did
// before batching, on the same stores; and single requests, the floor under a sync that sends one
// change per request. Set TMPDIR to a tmpfs to keep the service's durable commits off the disk;
// durableWriteFloor shows what each of the 1,000 commits costs on the disk TMPDIR is on (the
// service syncs its log before it answers), a floor under the first sync that no request can beat.
#include "bench_keyring.h"
#include "bench_task.h"
#include "cloud_user.h"
#include "core/uuid.h"
#include "local_cloud.h"
#include "platform/linux/secret_service_store.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_document.h"
#include "storage/vault_store.h"
#include "sync/sync_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>
#include <exception>
#include <memory>
#include <unistd.h>

using namespace quillkey;
using bench::run;

namespace {

constexpr int kAccounts = 1000;
const QString kService = QStringLiteral("quillkey-bench-") + newUuid();

test::LocalCloud& cloud()
{
    static test::LocalCloud instance;
    static const bool started = [] {
        QString why;
        if (!instance.start(&why)) {
            qFatal("%s", qPrintable(why));
        }
        return true;
    }();
    Q_UNUSED(started);
    return instance;
}

// range(0): 0 the in-memory store, 1 the Secret Service.
std::unique_ptr<SecureStore> makeStore(benchmark::State& state)
{
    if (state.range(0) == 0) {
        auto store = std::make_unique<MemorySecureStore>();
        store->setKeepWrites(false);
        return store;
    }
    auto store = std::make_unique<SecretServiceStore>(kService);
    try {
        run(store->write(QStringLiteral("probe"), QStringLiteral("probe")));
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("no usable Secret Service: ") + e.what()).c_str());
        return nullptr;
    }
    return store;
}

// A new user (so the service starts empty) and a signed-in vault of 1,000 accounts, all queued.
QString prepare(SecureStore& store, int round)
{
    static int users = 0;
    test::CloudUser user(cloud(), QStringLiteral("bench%1-%2@example.com").arg(++users).arg(round));
    run(user.signUp());
    QList<Account> accounts;
    for (int i = 0; i < kAccounts; ++i) {
        accounts.append(Account(newUuid(), QStringLiteral("user%1@example.com").arg(i),
            QStringLiteral("Service %1").arg(i), QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP")));
    }
    Json document {{VaultDocument::kVaults, Json::object()}, {VaultDocument::kActiveOwner, ""}};
    VaultDocument::writeAccounts(document, accounts);
    VaultDocument::signIn(document, user.token(), user.email());
    VaultDocument::enqueueUnsynced(document, user.email());
    run(store.write(SecureDocumentStorage::kStorageKey, SecureDocumentStorage::encode(document)));
    return user.email();
}

void report(benchmark::State& state, double wallMs, int rounds, int writes)
{
    state.counters["ms_per_sync"] = wallMs / rounds;
    if (writes >= 0) {
        state.counters["store_writes"] = static_cast<double>(writes) / rounds;
    }
    state.SetLabel(state.range(0) == 0 ? "memory" : "keychain");
}

// The engine's first sync of the whole vault.
void firstSyncOfThousand(benchmark::State& state)
{
    const auto store = makeStore(state);
    if (!store) {
        return;
    }
    auto* memory = dynamic_cast<MemorySecureStore*>(store.get());
    double wallMs = 0;
    int rounds = 0;
    int writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)prepare(*store, rounds);
        VaultStore vault(SecureDocumentStorage(*store, [] { return std::optional<QString>(); }));
        (void)run(vault.getAccounts());
        SyncEngine engine(vault, AccountsApi(cloud().endpoint()));
        const int writesBefore = memory ? memory->writeCount() : 0;
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        const SyncOutcome outcome = run(engine.synchronise());
        wallMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ++rounds;
        writes += memory ? memory->writeCount() - writesBefore : 0;
        if (outcome.ending != SyncOutcome::Ending::Completed || outcome.sent != kAccounts) {
            state.SkipWithError("the sync did not complete");
            return;
        }
    }
    report(state, wallMs, rounds, memory ? writes : -1);
}

// The store's side of one confirmation per transaction, as before batching: 1,000 whole-document
// writes. No network; what batching saves.
void acknowledgeOneByOne(benchmark::State& state)
{
    const auto store = makeStore(state);
    if (!store) {
        return;
    }
    double wallMs = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)prepare(*store, rounds);
        VaultStore vault(SecureDocumentStorage(*store, [] { return std::optional<QString>(); }));
        const SyncSnapshot snapshot = run(vault.loadSyncSnapshot());
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        for (const PendingChange& change : snapshot.pending) {
            run(vault.acknowledgeChange(snapshot, change));
        }
        wallMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ++rounds;
    }
    report(state, wallMs, rounds, -1);
}

// One request of the accounts resource (the list of a user without accounts): the floor under a
// sync that sends its changes one request at a time.
void listRoundTrip(benchmark::State& state)
{
    test::CloudUser user(cloud(), QStringLiteral("roundtrip@example.com"));
    run(user.signUp());
    const AccountsApi api(cloud().endpoint());
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(api.fetchAccounts(user.token())));
    }
}

// One upsert of a new record: a request that also commits to the service's database.
void upsertRoundTrip(benchmark::State& state)
{
    test::CloudUser user(cloud(), QStringLiteral("upsert@example.com"));
    run(user.signUp());
    const AccountsApi api(cloud().endpoint());
    for (auto _ : state) {
        const Account account(
            newUuid(), QStringLiteral("name"), QStringLiteral("issuer"), QStringLiteral("JBSWY3DPEHPK3PXP"));
        benchmark::DoNotOptimize(run(api.upsertAccount(user.token(), account)));
    }
}

// One 4 KiB write made durable (fdatasync) in TMPDIR: what a commit with synchronous=FULL waits
// for at least.
void durableWriteFloor(benchmark::State& state)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/quillkey-bench-XXXXXX"));
    if (!file.open()) {
        state.SkipWithError("cannot create a file in TMPDIR");
        return;
    }
    const QByteArray page(4096, 'x');
    for (auto _ : state) {
        if (::pwrite(file.handle(), page.constData(), static_cast<size_t>(page.size()), 0) != page.size()
            || ::fdatasync(file.handle()) != 0) {
            state.SkipWithError("write or fdatasync failed");
            return;
        }
    }
}

} // namespace

BENCHMARK(durableWriteFloor)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(upsertRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();
BENCHMARK(listRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(firstSyncOfThousand)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->UseRealTime();
BENCHMARK(acknowledgeOneByOne)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Leave nothing behind in the keyring.
    bench::removeKeyringEntries(kService, {QStringLiteral("probe"), SecureDocumentStorage::kStorageKey});
    return 0;
}
