#include "../storage/keyring_control.h"
#include "../transfer/large_import_files.h"
#include "cli_runner.h"
#include "core/json.h"
#include "platform/linux/secret_service_store.h"
#include "storage/secure_document_storage.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

Q_DECLARE_METATYPE(quillkey::test::large::LargeFile)

using namespace quillkey;
using test::awaitTask;
using test::runProgram;

namespace {

const QString kCli = QStringLiteral(QUILLKEY_CLI_PATH);
const QByteArray kBusy = QByteArrayLiteral("岚钥正在运行，或另一个命令正在修改账户。请先关闭岚钥，再重试。\n");
const QByteArray kLocked = QByteArrayLiteral("系统密钥环已锁定，无法读取岚钥的数据。请解锁密钥环后重试。\n");

QStringList addArguments(const QString& name)
{
    return {QStringLiteral("add"), QStringLiteral("--name"), name, QStringLiteral("--secret"),
        QStringLiteral("JBSWY3DPEHPK3PXP"), QStringLiteral("--wait"), QStringLiteral("20")};
}

struct Measured
{
    int exitCode = -1;
    QByteArray err;
    long maxRssKb = 0;
};

const char* const kMeasureFlag = "--measure-child";

// The measuring side, run as `tst_cli_safety --measure-child OUTPUT PROGRAM ARGS...` by the test:
// spawns the program with its standard output in the file OUTPUT, waits for it and prints its exit
// status and peak resident memory from wait4().
// It runs in a fresh small process because Linux counts the memory of the process that forks a
// child towards the child's peak; the test process itself holds the hostile files in memory.
int measureChild(char** argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, argv[0], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[1], &actions, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return 127;
    }
    rusage usage {};
    int status = 0;
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return 127;
    }
    std::printf("%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss);
    return 0;
}

Measured runMeasured(const QStringList& arguments, const QString& output = QStringLiteral("/dev/null"))
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(),
        QStringList {QString::fromLatin1(kMeasureFlag), output, kCli} + arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    if (process.exitCode() != 0 || fields.size() != 2) {
        return {};
    }
    return {fields[0].toInt(), process.readAllStandardError(), fields[1].toLong()};
}

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffU;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk;
    const auto be32 = [&chunk](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            chunk.append(char((v >> shift) & 0xff));
        }
    };
    be32(quint32(data.size()));
    chunk.append(type + data);
    be32(crc32(type + data));
    return chunk;
}

// A small PNG whose header declares an enormous image.
QByteArray hugePng()
{
    QByteArray header;
    for (const quint32 v : {60000U, 60000U}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.append(char((v >> shift) & 0xff));
        }
    }
    header.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    return QByteArrayLiteral("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header)
        + pngChunk("IDAT", QByteArrayLiteral("\x78\x9c\x63\x00\x00\x00\x01\x00\x01")) + pngChunk("IEND", QByteArray());
}

} // namespace

// The local data stays whole whatever happens around it: a locked keyring, concurrent commands,
// killed commands and hostile import files. Runs only inside the throwaway keyring of
// ./scripts/test, since it works on the app's own keychain entry and locks the keyring.
class TestCliSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listOnAnEmptyKeyringWritesNothing();
    void lockedKeyringReadKeepsTheDocument();
    void concurrentListAndAddKeepTheAdd();
    void emptyLockFileBlocksNobody();
    void killedAddsLoseNothing();
    void hostileImportFiles_data();
    void hostileImportFiles();
    void largeValidImports_data();
    void largeValidImports();

private:
    [[nodiscard]] std::optional<QString> stored();
    void store(const QString& text);
    void clear();

    QTemporaryDir m_dataHome;
    SecretServiceStore m_store;
};

void TestCliSafety::initTestCase()
{
    if (!qEnvironmentVariableIsSet("QUILLKEY_EXPECT_SECRET_SERVICE")) {
        QSKIP("needs the throwaway keyring of ./scripts/test; it would otherwise touch the real vault");
    }
    QVERIFY(m_dataHome.isValid());
    qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
}

std::optional<QString> TestCliSafety::stored()
{
    return awaitTask(m_store.read(SecureDocumentStorage::kStorageKey), 20000);
}

void TestCliSafety::store(const QString& text)
{
    awaitTask(m_store.write(SecureDocumentStorage::kStorageKey, text), 20000);
}

void TestCliSafety::clear()
{
    QVERIFY(test::keyring::remove(SecretServiceStore::kDefaultService, SecureDocumentStorage::kStorageKey));
    QCOMPARE(stored(), std::nullopt);
}

void TestCliSafety::listOnAnEmptyKeyringWritesNothing()
{
    clear();
    const auto list = runProgram(kCli, {QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(dumpJson(parseJson(list.out)), QByteArray("[]"));
    QCOMPARE(stored(), std::nullopt);
}

void TestCliSafety::lockedKeyringReadKeepsTheDocument()
{
    clear();
    QCOMPARE(runProgram(kCli, addArguments(QStringLiteral("kept"))).exitCode, 0);
    const auto before = stored();
    QVERIFY(before);

    // Locked the whole time: the read fails and says why.
    QVERIFY(test::keyring::lock());
    const auto refused = runProgram(kCli, {QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY(test::keyring::unlock());
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, kLocked);
    QCOMPARE(stored(), before);

    // Unlocked while the command runs: it either reads the accounts or fails, never shows or
    // writes an empty vault.
    int read = 0;
    int failed = 0;
    for (int round = 0; round < 12; ++round) {
        QVERIFY(test::keyring::lock());
        QProcess process;
        connect(&process, &QProcess::started, this, [] { test::keyring::unlock(); });
        process.start(kCli, {QStringLiteral("list"), QStringLiteral("--json")});
        QVERIFY(process.waitForFinished(60000));
        QVERIFY(test::keyring::unlock());
        const QByteArray out = process.readAllStandardOutput();
        if (process.exitCode() == 0) {
            const Json list = parseJson(out);
            QCOMPARE(int(list.size()), 1);
            ++read;
        } else {
            QCOMPARE(process.exitCode(), 1);
            QCOMPARE(process.readAllStandardError(), kLocked);
            ++failed;
        }
        QCOMPARE(stored(), before);
    }
    qInfo("unlocked during the read: %d read the accounts, %d failed with the locked message", read, failed);
}

void TestCliSafety::concurrentListAndAddKeepTheAdd()
{
    QElapsedTimer elapsed;
    elapsed.start();
    int rounds = 0;
    // A few hundred rounds, bounded in time on a slow machine.
    for (; rounds < 300 && elapsed.elapsed() < 40000; ++rounds) {
        clear();
        QProcess list;
        QProcess add;
        list.start(kCli, {QStringLiteral("list")});
        add.start(kCli, addArguments(QStringLiteral("first")));
        QVERIFY(list.waitForFinished(30000));
        QVERIFY(add.waitForFinished(30000));
        QCOMPARE(list.exitCode(), 0);
        QCOMPARE(add.exitCode(), 0);
        const QString id = QString::fromUtf8(add.readAllStandardOutput()).trimmed();
        const auto text = stored();
        QVERIFY2(text, "the add left no document");
        const Json document = parseJson(*text);
        QVERIFY2(QString::fromStdString(document["accounts_list_v1"].get<std::string>()).contains(id),
            qPrintable(QStringLiteral("round %1 lost the add").arg(rounds)));
    }
    qInfo("%d rounds of list and add at once", rounds);
    QVERIFY(rounds >= 20);
}

void TestCliSafety::emptyLockFileBlocksNobody()
{
    // What a holder killed between creating the file and writing its pid leaves behind.
    const QString folder = m_dataHome.filePath(QStringLiteral("quillkey"));
    QVERIFY(QDir().mkpath(folder));
    for (const QString& name : {QStringLiteral("vault.lock"), QStringLiteral("vault.lock.rmlock")}) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    const auto add = runProgram(kCli,
        {QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("after a crash"), QStringLiteral("--secret"),
            QStringLiteral("JBSWY3DP")});
    QCOMPARE(add.err, QByteArray());
    QCOMPARE(add.exitCode, 0);
}

void TestCliSafety::killedAddsLoseNothing()
{
    clear();
    QSet<QString> acknowledged;
    int killed = 0;
    int rounds = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    auto* random = QRandomGenerator::global();
    for (; rounds < 80 && elapsed.elapsed() < 45000; ++rounds) {
        QProcess add;
        add.start(kCli, addArguments(QStringLiteral("k%1").arg(rounds)));
        QVERIFY(add.waitForStarted(10000));
        // Killed at a random moment of its run, or left to finish.
        if (!add.waitForFinished(random->bounded(0, 1500))) {
            ::kill(pid_t(add.processId()), SIGKILL);
            QVERIFY(add.waitForFinished(10000));
        }
        if (add.exitStatus() == QProcess::NormalExit) {
            QVERIFY2(add.exitCode() == 0, add.readAllStandardError().constData());
            acknowledged.insert(QString::fromUtf8(add.readAllStandardOutput()).trimmed());
        } else {
            ++killed;
        }

        const auto text = stored();
        if (!text) {
            QVERIFY(acknowledged.isEmpty());
            continue;
        }
        const Json document = parseJson(*text);
        QStringList ids;
        for (const Json& account : parseJson(QByteArray::fromStdString(document["accounts_list_v1"]))) {
            ids.append(QString::fromStdString(account["id"].get<std::string>()));
        }
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), ids.size());
        for (const QString& id : std::as_const(acknowledged)) {
            QVERIFY2(ids.contains(id), qPrintable(QStringLiteral("acknowledged add %1 is gone").arg(id)));
        }
    }
    // The next command after the last kill is not refused.
    const auto next = runProgram(kCli,
        {QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("next"), QStringLiteral("--secret"),
            QStringLiteral("JBSWY3DP")});
    QCOMPARE(next.err, QByteArray());
    QCOMPARE(next.exitCode, 0);
    qInfo("%d adds: %d killed, %d acknowledged", rounds, killed, int(acknowledged.size()));
    QVERIFY(killed > 0);
}

void TestCliSafety::hostileImportFiles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("message");

    const QByteArray tooLarge = QByteArrayLiteral("文件过大：导入的文件不能超过 32 MB。\n");
    const QByteArray tooMany = QByteArrayLiteral("账户过多：一次最多导入 10000 个账户。\n");

    QByteArray random(100 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    QTest::newRow("100 MB of random bytes") << QStringLiteral("import") << random << tooLarge;

    QTest::newRow("100,000 levels of nesting")
        << QStringLiteral("import") << QByteArray(100000, '[') + QByteArray(100000, ']')
        << QByteArrayLiteral("文件结构嵌套过深，无法导入。\n");

    QTest::newRow("71 MB migration link")
        << QStringLiteral("import")
        << QByteArrayLiteral("otpauth-migration://offline?data=") + QByteArray(71 * 1024 * 1024, 'C') << tooLarge;

    QByteArray many = "[";
    for (int i = 0; i < 100000; ++i) {
        many += (i ? "," : "") + QByteArrayLiteral("{\"secret\":\"JBSWY3DPEHPK3PXP\",\"name\":\"a")
            + QByteArray::number(i) + "\"}";
    }
    many += "]";
    QTest::newRow("100,000 accounts") << QStringLiteral("import") << many << tooMany;

    QByteArray link = "otpauth-migration://offline?data=";
    QByteArray payload;
    for (int i = 0; i < 10001; ++i) {
        payload += QByteArrayLiteral("\x0a\x02\x0a\x00");
    }
    link += payload.toBase64().toPercentEncoding();
    QTest::newRow("10,001 accounts in a migration link") << QStringLiteral("import") << link << tooMany;

    QTest::newRow("PNG of 60000 x 60000 pixels")
        << QStringLiteral("read-qr") << hugePng() << QByteArrayLiteral("图片尺寸过大，无法读取。\n");
}

void TestCliSafety::hostileImportFiles()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hostile"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    const qint64 size = content.size();
    content.clear();

    if (!stored()) {
        QCOMPARE(runProgram(kCli, addArguments(QStringLiteral("present"))).exitCode, 0);
    }
    const auto before = stored();
    // What the program takes for itself, with a file that is read and refused at once.
    const QString tiny = dir.filePath(QStringLiteral("tiny"));
    {
        QFile file(tiny);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    const Measured baseline = runMeasured({command, tiny});
    QVERIFY(baseline.maxRssKb > 0);

    const Measured run = runMeasured({command, path});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, message);
    const long boundKb = baseline.maxRssKb + long(4 * size / 1024) + 8 * 1024;
    qInfo("%s: peak %ld KB, baseline %ld KB, file %lld KB", QTest::currentDataTag(), run.maxRssKb, baseline.maxRssKb,
        size / 1024);
    QVERIFY2(run.maxRssKb <= boundKb,
        qPrintable(QStringLiteral("peak %1 KB over the bound of %2 KB").arg(run.maxRssKb).arg(boundKb)));
    QCOMPARE(stored(), before);
}

void TestCliSafety::largeValidImports_data()
{
    QTest::addColumn<test::large::LargeFile>("file");
    QTest::addColumn<test::large::LargeFile>("smallest");
#ifdef __SANITIZE_ADDRESS__
    // Parsing runs some 20 times slower under AddressSanitizer; files of 9 MB with as many accounts
    // keep the test short. bench_import_memory measures the files near the 32 MB limit.
    const QList<test::large::LargeFile> large = test::large::all(test::large::kAccounts, 9 * 1024 * 1024);
#else
    const QList<test::large::LargeFile> large = test::large::all();
#endif
    const QList<test::large::LargeFile> smallest = test::large::all(1, 1024);
    for (qsizetype i = 0; i < large.size(); ++i) {
        QTest::newRow(qPrintable(large[i].name)) << large[i] << smallest[i];
    }
}

// The most accounts an import takes, read in full: its peak memory stays within four times the
// file's size above what the program takes for the smallest file of the same kind, and every
// account comes out. The bound holds for the build under test: with AddressSanitizer the children run
// without its quarantine of freed memory (which would keep every freed block for a while), so
// that freed memory is used again as in a release build; its per-allocation overhead stays in.
void TestCliSafety::largeValidImports()
{
    QFETCH(test::large::LargeFile, file);
    QFETCH(test::large::LargeFile, smallest);
    QVERIFY(file.content.size() < 32 * 1024 * 1024);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto write = [&dir](const QString& name, const QByteArray& content) {
        QFile out(dir.filePath(name));
        return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
    };
    QVERIFY(write(QStringLiteral("large"), file.content));
    QVERIFY(write(QStringLiteral("smallest"), smallest.content));
    const qint64 size = file.content.size();
    file.content.clear();

#ifdef __SANITIZE_ADDRESS__
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asanOptions + (asanOptions.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
    const auto restore = qScopeGuard([&asanOptions] { qputenv("ASAN_OPTIONS", asanOptions); });
#endif

    const QString printed = dir.filePath(QStringLiteral("printed.json"));
    const Measured baseline = runMeasured({QStringLiteral("parse"), dir.filePath(QStringLiteral("smallest"))}, printed);
    QCOMPARE(baseline.err, QByteArray());
    QCOMPARE(baseline.exitCode, 0);
    const Measured run = runMeasured({QStringLiteral("parse"), dir.filePath(QStringLiteral("large"))}, printed);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);

#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer puts a header and a red zone around every allocation, which weighs most on
    // the own backup, a file made only of short accounts (4.7 times measured here, 2.3 in a
    // release build): the bound of four times is looser by half in this build.
    constexpr qint64 kTimesFile = 6;
#else
    constexpr qint64 kTimesFile = 4;
#endif
    const long boundKb = baseline.maxRssKb + long(kTimesFile * size / 1024);
    qInfo("%s: peak %ld KB, baseline %ld KB, file %lld KB: %.2f times the file above the baseline",
        QTest::currentDataTag(), run.maxRssKb, baseline.maxRssKb, size / 1024,
        double(run.maxRssKb - baseline.maxRssKb) * 1024 / double(size));
    QVERIFY2(run.maxRssKb <= boundKb,
        qPrintable(QStringLiteral("peak %1 KB over the bound of %2 KB").arg(run.maxRssKb).arg(boundKb)));

    QFile out(printed);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const Json result = parseJson(out.readAll());
    QCOMPARE(fromStd(result.at("sourceLabel").get<std::string>()), file.sourceLabel);
    QCOMPARE(result.at("unsupportedCount").get<int>(), 0);
    const Json& accounts = result.at("accounts");
    QCOMPARE(int(accounts.size()), file.accounts);
    for (const auto& [account, expected] :
        {std::pair(accounts.front(), file.first), std::pair(accounts.back(), file.last)}) {
        QCOMPARE(fromStd(account.at("name").get<std::string>()), expected.name);
        QCOMPARE(fromStd(account.at("issuer").get<std::string>()), expected.issuer);
        QCOMPARE(fromStd(account.at("secret").get<std::string>()), expected.secret);
        QCOMPARE(fromStd(account.at("algorithm").get<std::string>()), QStringLiteral("SHA1"));
        QCOMPARE(account.at("digits").get<int>(), 6);
        QCOMPARE(account.at("period").get<int>(), 30);
        if (!expected.id.isEmpty()) {
            QCOMPARE(fromStd(account.at("id").get<std::string>()), expected.id);
        }
    }
}

int main(int argc, char** argv)
{
    if (argc > 3 && std::strcmp(argv[1], kMeasureFlag) == 0) {
        return measureChild(argv + 2);
    }
    QCoreApplication app(argc, argv);
    TestCliSafety test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cli_safety.moc"
