// What the transfer paths cost: reading the QR code of a screenshot (as decoded pixels and as a
// PNG file), a screenshot without a code with one pass and with the second pass, reading a
// 1,000-entry Aegis file, and importing it into an empty vault, once with the in-memory secure
// store (the document work alone) and once with the real keychain. The import benchmarks also
// count the store's changed() signals and the secure-store writes per import. The export
// benchmarks measure the read-back before an export counts as done: a file of 1,000 accounts
// written plainly and written with its check, and the pictures of a QR page decoded.
#include "bench_task.h"
#include "core/base32.h"
#include "core/errors.h"
#include "core/uuid.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "transfer/aegis_json.h"
#include "transfer/backup_import.h"
#include "transfer/file_export.h"
#include "transfer/import_add.h"
#include "transfer/qr_code.h"
#include "transfer/qr_export.h"
#include "transfer/qr_image.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <exception>
#include <optional>

using namespace quillkey;
using bench::run;

namespace {

constexpr int kAccounts = 1000;
const QString kCodeText = QStringLiteral(
    "otpauth://totp/GitHub:alice@example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=GitHub&algorithm=SHA1"
    "&digits=6&period=30");

// A desktop screenshot with window-like noise and the code (280 px at the screen's scale) off-centre,
// or the same screenshot without the code.
QImage screenshot(QSize size, bool withCode = true)
{
    const int scale = size.width() / 1920;
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x2B, 0x2D, 0x30));
    QPainter painter(&image);
    QRandomGenerator random(5);
    for (int i = 0; i < 600 * scale; ++i) {
        painter.fillRect(random.bounded(size.width()), random.bounded(size.height()), 20 + random.bounded(300),
            4 + random.bounded(12), QColor::fromRgb(random.generate()));
    }
    if (withCode) {
        const QPoint at(size.width() * 2 / 3, size.height() / 5);
        painter.fillRect(QRect(at - QPoint(16, 16) * scale, QSize(312, 312) * scale), Qt::white);
        painter.drawImage(at, QrCode::render(kCodeText, scale));
    }
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QSize sizeOf(const benchmark::State& state)
{
    return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

void qrDecodePixels(benchmark::State& state)
{
    const QImage image = screenshot(sizeOf(state));
    for (auto _ : state) {
        if (QrImage::readText(image) != kCodeText) {
            state.SkipWithError("code not read");
            return;
        }
    }
}

void qrDecodePngFile(benchmark::State& state)
{
    const QByteArray bytes = png(screenshot(sizeOf(state)));
    state.counters["png_kB"] = static_cast<double>(bytes.size()) / 1024;
    for (auto _ : state) {
        if (QrImage::readText(bytes) != kCodeText) {
            state.SkipWithError("code not read");
            return;
        }
    }
}

QrImage::Effort effortOf(const benchmark::State& state)
{
    return state.range(2) == 0 ? QrImage::Effort::SinglePass : QrImage::Effort::SecondPass;
}

// The failing path: a screenshot without a code, read with the single pass (as before the second
// pass existed) and with both; Arg 2 is 0 for one pass, 1 for both.
void qrNoCodePixels(benchmark::State& state)
{
    const QImage image = screenshot(sizeOf(state), false);
    for (auto _ : state) {
        try {
            (void)QrImage::read(image, effortOf(state));
            state.SkipWithError("a code was found");
            return;
        } catch (const FormatError&) { }
    }
}

void qrNoCodePngFile(benchmark::State& state)
{
    const QByteArray bytes = png(screenshot(sizeOf(state), false));
    for (auto _ : state) {
        try {
            (void)QrImage::read(bytes, effortOf(state));
            state.SkipWithError("a code was found");
            return;
        } catch (const FormatError&) { }
    }
}

// What the second pass costs when it finds the code: the screenshot in a dark theme.
void qrInvertedPngFile(benchmark::State& state)
{
    QImage image = screenshot(sizeOf(state));
    image.invertPixels();
    const QByteArray bytes = png(image);
    for (auto _ : state) {
        const QrImage::Reading reading = QrImage::read(bytes);
        if (reading.text != kCodeText || !reading.secondPass) {
            state.SkipWithError("code not read by the second pass");
            return;
        }
    }
}

QString aegisFile()
{
    QList<Account> accounts;
    QRandomGenerator random(9);
    for (int i = 0; i < kAccounts; ++i) {
        QByteArray key(20, Qt::Uninitialized);
        for (char& byte : key) {
            byte = static_cast<char>(random.bounded(256));
        }
        accounts.append(Account(newUuid(), QStringLiteral("user%1@example.com").arg(i),
            QStringLiteral("Service %1").arg(i % 97), Base32::encode(key)));
    }
    return AegisJson::write(accounts);
}

void parseAegis(benchmark::State& state)
{
    const QString text = aegisFile();
    state.counters["file_kB"] = static_cast<double>(text.toUtf8().size()) / 1024;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BackupImport::parse(text));
    }
}

constexpr auto kEmptyDocument
    = u"{\"account_vaults_v2\":{},\"active_vault_owner_v2\":\"\",\"accounts_list_v1\":\"[]\"}";

// Counts the writes that reach the wrapped store.
class CountingStore : public SecureStore
{
public:
    explicit CountingStore(SecureStore& inner)
        : m_inner(inner)
    { }
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_inner.read(std::move(key)); }
    QCoro::Task<> write(QString key, QString text) override
    {
        ++writes;
        return m_inner.write(std::move(key), std::move(text));
    }
    int writes = 0;

private:
    SecureStore& m_inner;
};

// Imports the file into an empty vault kept in `backend` and reports the writes and change
// signals of one import.
void importInto(benchmark::State& state, SecureStore& backend)
{
    const QByteArray bytes = aegisFile().toUtf8();
    int writes = 0;
    int changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        run(backend.write(SecureDocumentStorage::kStorageKey, QString::fromUtf16(kEmptyDocument)));
        CountingStore counting(backend);
        VaultStore vault(SecureDocumentStorage(counting, [] { return std::optional<QString>(); }));
        (void)run(vault.getAccounts());
        int changed = 0;
        QObject::connect(&vault, &VaultStore::changed, [&changed] { ++changed; });
        state.ResumeTiming();

        const ImportResult result = BackupImport::parseFile(bytes);
        const AddOutcome outcome = run(ImportAdd::addAll(vault, result.accounts));
        if (outcome.added != kAccounts) {
            state.SkipWithError("not every account was added");
            return;
        }
        writes = counting.writes;
        changes = changed;
    }
    state.counters["store_writes"] = writes;
    state.counters["changed_signals"] = changes;
}

void importAegisIntoEmptyVault(benchmark::State& state)
{
    MemorySecureStore store;
    store.setKeepWrites(false);
    importInto(state, store);
}

// Needs a running Secret Service (the benchmark script's private keyring).
void importAegisIntoEmptyKeychainVault(benchmark::State& state)
{
    KeychainSecureStore store(QStringLiteral("quillkey-bench"));
    try {
        importInto(state, store);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

QList<Account> exportAccounts(int count)
{
    QList<Account> accounts;
    QRandomGenerator random(13);
    for (int i = 0; i < count; ++i) {
        QByteArray key(20, Qt::Uninitialized);
        for (char& byte : key) {
            byte = static_cast<char>(random.bounded(256));
        }
        accounts.append(Account(newUuid(), QStringLiteral("user%1@example.com").arg(i),
            QStringLiteral("Service %1").arg(i % 97), Base32::encode(key)));
    }
    return accounts;
}

AccountFileExportFormat formatOf(const benchmark::State& state)
{
    return static_cast<AccountFileExportFormat>(state.range(0));
}

// A file of 1,000 accounts as it was written before the check (QSaveFile: aside, then renamed).
void exportFilePlain(benchmark::State& state)
{
    const QList<Account> accounts = exportAccounts(kAccounts);
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export"));
    for (auto _ : state) {
        const QByteArray bytes = FileExport::content(formatOf(state), accounts);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            state.SkipWithError("not written");
            return;
        }
    }
}

// The same file written beside its place, synced, read back through the import and renamed.
void exportFileChecked(benchmark::State& state)
{
    const QList<Account> accounts = exportAccounts(kAccounts);
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export"));
    for (auto _ : state) {
        const QByteArray bytes = FileExport::content(formatOf(state), accounts);
        FileExport::save(path, formatOf(state), accounts, bytes);
    }
}

// The check of a QR page before it is shown: every code painted as the export checks it (at a
// device-pixel ratio of 2) and decoded.
// Arg 0 is the number of accounts, Arg 1 the kind (0 standard, 1 Google).
void checkQrPage(benchmark::State& state)
{
    const QList<Account> accounts = exportAccounts(static_cast<int>(state.range(0)));
    const bool google = state.range(1) == 1;
    const QrExport::Kind kind = google ? QrExport::Kind::Google : QrExport::Kind::Standard;
    const QrExportPage page = google ? QrExport::googlePage(accounts) : QrExport::standardPage(accounts);
    QList<QrCode> symbols;
    for (const QrExportItem& item : page.items) {
        symbols.append(QrCode::encode(item.code));
    }
    state.counters["codes"] = static_cast<double>(page.items.size());
    for (auto _ : state) {
        QrExport::checkPage(
            kind, page, [&symbols](qsizetype index) { return symbols.at(index).toImage(2.0); }, accounts);
    }
}

void renderQr(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(QrCode::render(kCodeText, static_cast<qreal>(state.range(0))));
    }
}

} // namespace

BENCHMARK(qrDecodePixels)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(qrDecodePngFile)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(qrNoCodePixels)->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(qrNoCodePngFile)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qrInvertedPngFile)->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(parseAegis)->Unit(benchmark::kMillisecond);
BENCHMARK(importAegisIntoEmptyVault)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(importAegisIntoEmptyKeychainVault)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(renderQr)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
// 0 quillkey JSON, 1 Aegis JSON, 2 otpauth text.
BENCHMARK(exportFilePlain)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(exportFileChecked)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(checkQrPage)->Args({100, 0})->Args({100, 1})->Unit(benchmark::kMillisecond);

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
