// What a change of the vault costs: every transaction rewrites the whole document in the secure
// store, so an import of N accounts pays N full writes. Measured with the in-memory store (the
// document work alone) and with the real Secret Service (run inside a D-Bus session with an
// unlocked gnome-keyring; skipped when none is reachable).
#include "bench_keyring.h"
#include "bench_task.h"
#include "core/uuid.h"
#include "platform/linux/secret_service_store.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_document.h"
#include "storage/vault_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <exception>
#include <memory>

using namespace quillkey;
using bench::run;

namespace {

constexpr int kAccounts = 1000;
const QString kService = QStringLiteral("quillkey-bench-") + newUuid();

Account makeAccount(int i)
{
    return Account(newUuid(), QStringLiteral("user%1@example.com").arg(i), QStringLiteral("Service %1").arg(i),
        QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"));
}

// range(0): 0 the in-memory store, 1 the Secret Service. range(1): 1 when signed in, so that every
// change is also queued for sync.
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

QString startDocument(bool signedIn, const QList<Account>& accounts)
{
    Json document = Json::object();
    document[VaultDocument::kVaults] = Json::object();
    document[VaultDocument::kActiveOwner] = "";
    VaultDocument::writeAccounts(document, accounts);
    if (signedIn) {
        VaultDocument::signIn(document, QStringLiteral("token"), QStringLiteral("owner@example.com"));
    }
    return SecureDocumentStorage::encode(document);
}

// Wall-clock milliseconds per transaction (most of the keychain's work happens in its own process,
// so this process's CPU time says little there), and the size of the stored document.
void report(benchmark::State& state, SecureStore& store, double wallMs, int transactions)
{
    const auto text = run(store.read(SecureDocumentStorage::kStorageKey));
    state.counters["doc_bytes"] = text ? static_cast<double>(text->toUtf8().size()) : 0.0;
    state.counters["ms_per_txn"] = wallMs / transactions;
    state.SetLabel(std::string(state.range(0) == 0 ? "memory" : "keychain") + (state.range(1) ? ", signed in" : ""));
}

// Adding 1,000 accounts to an empty vault, one transaction each, as an import does.
void addThousandAccounts(benchmark::State& state)
{
    const auto store = makeStore(state);
    if (!store) {
        return;
    }
    double wallMs = 0;
    int transactions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        run(store->write(SecureDocumentStorage::kStorageKey, startDocument(state.range(1) != 0, {})));
        VaultStore vault(SecureDocumentStorage(*store, [] { return std::optional<QString>(); }));
        (void)run(vault.getAccounts());
        QList<Account> accounts;
        for (int i = 0; i < kAccounts; ++i) {
            accounts.append(makeAccount(i));
        }
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        for (const Account& account : std::as_const(accounts)) {
            run(vault.saveAccount(account));
        }
        wallMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        transactions += kAccounts;
    }
    report(state, *store, wallMs, transactions);
}

// One transaction on a vault that already holds 1,000 accounts: an edit, which parses, rewrites
// and stores the whole document exactly as an addition does, while the size stays the same.
void transactionAtThousand(benchmark::State& state)
{
    const auto store = makeStore(state);
    if (!store) {
        return;
    }
    QList<Account> accounts;
    for (int i = 0; i < kAccounts; ++i) {
        accounts.append(makeAccount(i));
    }
    run(store->write(SecureDocumentStorage::kStorageKey, startDocument(state.range(1) != 0, accounts)));
    VaultStore vault(SecureDocumentStorage(*store, [] { return std::optional<QString>(); }));
    (void)run(vault.getAccounts());
    int edit = 0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        const Account& old = accounts[edit % kAccounts];
        run(vault.saveAccount(Account(old.id(), old.name() + u'.', old.issuer(), old.secret())));
        ++edit;
    }
    report(state, *store, static_cast<double>(timer.nsecsElapsed()) / 1e6, edit);
}

} // namespace

BENCHMARK(addThousandAccounts)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(transactionAtThousand)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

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
