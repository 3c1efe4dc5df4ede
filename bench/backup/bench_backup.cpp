// What an encrypted backup of 1,000 accounts costs: the automatic write (the vault as the app's JSON
// backup, sealed with the key kept in memory, written to a temporary file, flushed to the disk,
// renamed, read back and opened, older files pruned) and the restore of such a file (the key derived
// from the password with Argon2id, opened, read, and its accounts added to an empty vault). The
// derivation alone is measured beside them: a write never pays it, a restore always does.
#include "backup/auto_backup.h"
#include "backup/backup_crypto.h"
#include "backup/backup_folder.h"
#include "bench_task.h"
#include "core/uuid.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "transfer/encrypted_backup.h"
#include "transfer/import_add.h"
#include "transfer/quillkey_json.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <exception>
#include <optional>

using namespace quillkey;
using bench::run;

namespace {

constexpr int kAccounts = 1000;
const QString kPassword = QStringLiteral("bench backup password");

QList<Account> thousandAccounts()
{
    QList<Account> accounts;
    for (int i = 0; i < kAccounts; ++i) {
        accounts.append(Account(newUuid(), QStringLiteral("user%1@example.com").arg(i),
            QStringLiteral("Service %1").arg(i), QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP")));
    }
    return accounts;
}

// An in-memory vault (the secure store is not what is measured) holding the accounts.
struct Vault
{
    explicit Vault(const QList<Account>& accounts)
    {
        secure.setKeepWrites(false);
        if (!accounts.isEmpty()) {
            (void)run(store.addAccounts(accounts));
        }
    }
    MemorySecureStore secure;
    QTemporaryDir dir;
    VaultStore store {SecureDocumentStorage(secure, [path = dir.path()] { return std::optional<QString>(path); })};
};

// One automatic backup of a vault of 1,000 accounts, with the key already in memory, to a folder
// on the disk TMPDIR is on. Ten backups are kept, so from the eleventh on each write also prunes one.
void backupWrite(benchmark::State& state)
{
    Vault vault(thousandAccounts());
    QTemporaryDir folder;
    AutoBackup backup(vault.store, vault.secure, folder.path());
    run(backup.load());
    run(backup.setPassword(kPassword));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString path = run(backup.backUpNow());
        state.PauseTiming();
        bytes = QFile(path).size();
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = double(bytes);
    state.counters["kept"] = double(BackupFolder::list(folder.path()).size());
}

// The same write without the disk: the JSON of the vault and its sealing alone.
void backupSealOnly(benchmark::State& state)
{
    const QList<Account> accounts = thousandAccounts();
    const BackupKey key = BackupKey::derive(kPassword);
    for (auto _ : state) {
        const QByteArray plaintext = QuillkeyJson::write(accounts).toUtf8();
        benchmark::DoNotOptimize(BackupCrypto::seal(plaintext, key));
    }
}

// Argon2id with the limits a backup is written with (once per password on the writing side).
void keyDerivation(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(BackupKey::derive(kPassword));
    }
    const KdfParams params = BackupKey::kDefaultKdf;
    state.counters["ops"] = params.opsLimit;
    state.counters["mem_MiB"] = double(params.memLimitKiB) / 1024;
}

// Restoring that file: range(0) 0 reads it (derivation, opening, the JSON import); 1 also adds its
// 1,000 accounts to an empty vault in one transaction, as the restore does.
void restore(benchmark::State& state)
{
    const QByteArray file
        = BackupCrypto::seal(QuillkeyJson::write(thousandAccounts()).toUtf8(), BackupKey::derive(kPassword));
    const bool add = state.range(0) == 1;
    for (auto _ : state) {
        ImportResult result = EncryptedBackup::readWithPassword(file, kPassword);
        if (add) {
            state.PauseTiming();
            auto vault = std::make_unique<Vault>(QList<Account> {});
            state.ResumeTiming();
            const AddOutcome outcome = run(ImportAdd::addAll(vault->store, std::move(result.accounts)));
            benchmark::DoNotOptimize(outcome.added);
            state.PauseTiming();
            vault.reset();
            state.ResumeTiming();
        }
    }
    state.SetLabel(add ? "read and add" : "read");
}

} // namespace

BENCHMARK(backupWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);
BENCHMARK(backupSealOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(keyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(restore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
