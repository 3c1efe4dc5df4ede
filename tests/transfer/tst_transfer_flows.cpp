#include "core/errors.h"
#include "platform/sync_requester.h"
#include "storage/vault_harness.h"
#include "support/await_task.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_picker.h"
#include "transfer/aegis_json.h"
#include "transfer/file_export.h"
#include "transfer/file_import.h"
#include "transfer/google_migration.h"
#include "transfer/import_add.h"
#include "transfer/protobuf_wire.h"
#include "transfer/qr_code.h"
#include "transfer/qr_export.h"
#include "transfer/qr_import.h"
#include "transfer/quillkey_json.h"

#include <QBuffer>
#include <QTest>
#include <QTimeZone>

using namespace quillkey;
using namespace quillkey::test;

namespace {

class CountingSync : public SyncRequester
{
public:
    void requestSync(bool) override { ++requests; }
    int requests = 0;
};

Account make(const QString& id, const QString& name, const QString& issuer = QStringLiteral("Issuer"),
    const QString& secret = QStringLiteral("JBSWY3DPEHPK3PXP"), const QString& algorithm = QStringLiteral("SHA1"),
    int digits = 6)
{
    return Account(id, name, issuer, secret, algorithm, digits, 30);
}

QByteArray png(const QString& text)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QrCode::render(text).save(&buffer, "PNG");
    return bytes;
}

// A migration link of one group, with the given entries (name, type) and position.
QString migrationLink(qint64 batchId, int index, int size, const QList<std::pair<QByteArray, int>>& entries)
{
    ProtobufWriter outer;
    int n = 0;
    for (const auto& [name, type] : entries) {
        ProtobufWriter inner;
        inner.writeBytesField(1, QByteArray("secret-") + name + QByteArray::number(n++));
        inner.writeBytesField(2, name);
        inner.writeBytesField(3, "Group");
        inner.writeVarintField(6, static_cast<quint64>(type));
        outer.writeBytesField(1, inner.data());
    }
    outer.writeVarintField(3, static_cast<quint64>(size));
    outer.writeVarintField(4, static_cast<quint64>(index));
    outer.writeVarintField(5, static_cast<quint64>(batchId));
    return QStringLiteral("otpauth-migration://offline?data=")
        + QString::fromLatin1(outer.data().toBase64(QByteArray::Base64UrlEncoding));
}

// The pieces a home screen hands to its import flows.
struct Screen
{
    VaultHarness h;
    FakeDialogs dialogs;
    FakeFilePicker files;
    CountingSync sync;
    int reloads = 0;
    bool shown = true;

    ImportContext context()
    {
        ImportContext ctx;
        ctx.store = &h.vault;
        ctx.dialogs = &dialogs;
        ctx.sync = &sync;
        ctx.reloadAccounts = [this]() -> QCoro::Task<> {
            ++reloads;
            co_return;
        };
        ctx.stillShown = [this] { return shown; };
        return ctx;
    }
    FileExport::Context exportContext()
    {
        return {&h.vault, &dialogs, &files, [this] { return shown; }, h.clock.clock()};
    }
    QStringList names() { return namesOf(awaitTask(h.vault.getAccounts())); }
    void seed(const QList<Account>& accounts)
    {
        for (const Account& account : accounts) {
            awaitTask(h.vault.saveAccount(account));
        }
    }
};

} // namespace

class TestTransferFlows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addAllSkipsDuplicates();
    void addAllKeepsWhatWasStoredBeforeAFailure();
    void aegisFileWithDuplicatesAndUnsupported();
    void ownBackupTwice();
    void homeFileImport();
    void qrImageOfStandardCode();
    void qrImageFailures_data();
    void qrImageFailures();
    void qrImportStopsWhenScreenIsGone();
    void googleGroupOfTwo();
    void googleGroupOutOfOrder();
    void googleGroupRules();
    void googleGroupMissingIndex();
    void googleGroupWithUnsupportedAndDuplicates();
    void googleGroupScreenGoneDuringImport();
    void exportEmptyVault();
    void exportFileNamesAndContent();
    void fileExportDialogs();
    void qrExportPages();
    void googleExportNeedsExportableAccounts();
};

void TestTransferFlows::addAllSkipsDuplicates()
{
    Screen s;
    s.seed({make(QStringLiteral("a"), QStringLiteral("alice"))});
    const QList<Account> incoming {
        make(QStringLiteral("x1"), QStringLiteral(" ALICE "), QStringLiteral("issuer")), // same key as "a"
        make(QStringLiteral("a"), QStringLiteral("other")), // same id as "a"
        make(QStringLiteral("b"), QStringLiteral("bob")),
        make(QStringLiteral("b2"), QStringLiteral("bob")), // same key as "b" in this call
        make(QStringLiteral("b"), QStringLiteral("carol")), // same id as "b" in this call
        make(QStringLiteral("c"), QStringLiteral("bob"), QStringLiteral("Issuer"), QStringLiteral("MZXW6YTB")),
    };
    const AddOutcome outcome = awaitTask(ImportAdd::addAll(s.h.vault, incoming));
    QCOMPARE(outcome, (AddOutcome {2, 4}));
    QCOMPARE(idsOf(awaitTask(s.h.vault.getAccounts())), qsl({"a", "b", "c"}));
}

void TestTransferFlows::addAllKeepsWhatWasStoredBeforeAFailure()
{
    Screen s;
    (void)awaitTask(s.h.vault.getAccounts());
    s.h.store.failWrite(2);
    QVERIFY_THROWS_EXCEPTION(std::exception,
        awaitTask(ImportAdd::addAll(s.h.vault,
            {make(QStringLiteral("1"), QStringLiteral("one")), make(QStringLiteral("2"), QStringLiteral("two")),
                make(QStringLiteral("3"), QStringLiteral("three"))})));
    QCOMPARE(idsOf(awaitTask(s.h.vault.getAccounts())), qsl({"1"}));
}

void TestTransferFlows::aegisFileWithDuplicatesAndUnsupported()
{
    Screen s;
    s.seed({make(QStringLiteral("old"), QStringLiteral("t1"), QStringLiteral("A"))});
    const QByteArray file
        = QByteArray("{\"version\":1,\"entries\":["
                     "{\"type\":\"totp\",\"name\":\"t1\",\"issuer\":\"A\",\"info\":{\"secret\":\"JBSWY3DPEHPK3PXP\"}},"
                     "{\"type\":\"hotp\",\"name\":\"h1\",\"info\":{\"secret\":\"JBSWY3DP\"}},"
                     "{\"type\":\"totp\",\"name\":\"t2\",\"issuer\":\"A\",\"info\":{\"secret\":\"JBSWY3DP\"}},"
                     "{\"type\":\"hotp\",\"name\":\"h2\",\"info\":{\"secret\":\"JBSWY3DP\"}},"
                     "{\"type\":\"totp\",\"name\":\"t3\",\"issuer\":\"A\",\"info\":{\"secret\":\"JBSWY3DP\"}}]}");
    s.files.queueOpen(QStringLiteral("aegis.json"), file);
    awaitTask(FileImport::runFromHome(s.files, s.context()));
    QCOMPARE(s.dialogs.log(),
        qsl({"alert: 导入完成 | 已从 Aegis JSON 导入 2 个账户，跳过 1 个重复账户，另有 2 个不支持的非 TOTP 条目。"}));
    QCOMPARE(s.names(), qsl({"t1", "t2", "t3"}));
    QCOMPARE(s.files.opens().size(), 1);
    QCOMPARE(s.files.opens()[0].extensions, QStringList());
}

void TestTransferFlows::ownBackupTwice()
{
    Screen s;
    const QByteArray backup
        = QuillkeyJson::write({make(QStringLiteral("1"), QStringLiteral("one")),
                                  make(QStringLiteral("2"), QStringLiteral("two"), QStringLiteral("b"))})
              .toUtf8();
    for (int round = 0; round < 2; ++round) {
        s.files.queueOpen(QStringLiteral("backup.json"), backup);
        const auto outcome = awaitTask(FileImport::pickAndImport(s.files, s.h.vault));
        QVERIFY(outcome);
        QCOMPARE(outcome->outcome, round == 0 ? (AddOutcome {2, 0}) : (AddOutcome {0, 2}));
        QCOMPARE(outcome->message(),
            round == 0 ? QStringLiteral("已从 岚钥 JSON 导入 2 个账户，跳过 0 个重复账户。")
                       : QStringLiteral("已从 岚钥 JSON 导入 0 个账户，跳过 2 个重复账户。"));
    }
}

void TestTransferFlows::homeFileImport()
{
    Screen s;
    // Cancelled: nothing at all.
    awaitTask(FileImport::runFromHome(s.files, s.context()));
    QVERIFY(s.dialogs.calls().isEmpty());
    QCOMPARE(s.sync.requests, 0);

    s.files.queueOpen(QStringLiteral("codes.txt"), QByteArray("otpauth://totp/A:a?secret=JBSWY3DP\n"));
    awaitTask(FileImport::runFromHome(s.files, s.context()));
    QCOMPARE(s.dialogs.log(), qsl({"alert: 导入完成 | 已从 otpauth 文本 导入 1 个账户，跳过 0 个重复账户。"}));
    QCOMPARE(s.reloads, 1);
    QCOMPARE(s.sync.requests, 1);

    s.dialogs.clear();
    for (const QByteArray& bad : {QByteArray(" \n"), QByteArray("\xFF\xFE")}) {
        s.files.queueOpen(QStringLiteral("bad.txt"), bad);
        awaitTask(FileImport::runFromHome(s.files, s.context()));
    }
    QCOMPARE(
        s.dialogs.log(), qsl({"alert: 导入失败 | 所选文件为空。", "alert: 导入失败 | 文本不是有效的 UTF-8 编码。"}));

    // The screen went away while the file dialog was open: the file is still imported, nothing shown.
    s.dialogs.clear();
    s.files.queueOpen(QStringLiteral("codes.txt"), QByteArray("otpauth://totp/B:b?secret=JBSWY3DP"));
    auto task = FileImport::runFromHome(s.files, s.context());
    s.shown = false;
    awaitTask(std::move(task));
    QVERIFY(s.dialogs.calls().isEmpty());
    QCOMPARE(s.names(), qsl({"a", "b"}));
    QCOMPARE(s.reloads, 1);
    QCOMPARE(s.sync.requests, 2);
}

void TestTransferFlows::qrImageOfStandardCode()
{
    Screen s;
    QrImport qr;
    const QByteArray image = png(QStringLiteral("otpauth://totp/GitHub:alice?secret=JBSWY3DPEHPK3PXP&issuer=GitHub"));
    for (int round = 0; round < 2; ++round) {
        s.files.queueOpen(QStringLiteral("code.jpg"), image); // a PNG under another name
        awaitTask(qr.run(s.files, s.context()));
    }
    QVERIFY(s.dialogs.calls().isEmpty());
    QCOMPARE(s.names(), qsl({"alice"}));
    QCOMPARE(s.sync.requests, 2);
    QCOMPARE(s.files.opens()[0].extensions, qsl({"png", "jpg", "jpeg", "webp"}));

    awaitTask(qr.run(s.files, s.context())); // cancelled
    QVERIFY(s.dialogs.calls().isEmpty());
}

void TestTransferFlows::qrImageFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("text named .png") << QByteArray("not an image") << "所选文件不是受支持的图片格式。";
    QImage blank(300, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QByteArray blankPng;
    QBuffer buffer(&blankPng);
    buffer.open(QIODevice::WriteOnly);
    blank.save(&buffer, "PNG");
    QTest::newRow("no code") << blankPng << "没有在所选图片中识别到二维码。";
    QTest::newRow("web address") << png(QStringLiteral("https://example.com/"))
                                 << "所选图片里的二维码不是支持的验证码格式。";
    QTest::newRow("upper-case scheme") << png(QStringLiteral("OTPAUTH://totp/a?secret=JBSWY3DP"))
                                       << "所选图片里的二维码不是支持的验证码格式。";
    QTest::newRow("hotp") << png(QStringLiteral("otpauth://hotp/a?secret=JBSWY3DP&counter=1")) << "仅支持 TOTP 账户。";
    QTest::newRow("bad migration data") << png(QStringLiteral("otpauth-migration://offline?data=%%%"))
                                        << "Google 迁移数据编码无效，请重新导出二维码。";
}

void TestTransferFlows::qrImageFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    Screen s;
    QrImport qr;
    s.files.queueOpen(QStringLiteral("image.png"), bytes);
    awaitTask(qr.run(s.files, s.context()));
    QCOMPARE(s.dialogs.log(), QStringList {QStringLiteral("alert: 导入失败 | ") + message});
    QCOMPARE(s.names(), QStringList());
    QCOMPARE(s.sync.requests, 0);

    // handleText refuses an empty text the same way.
    if (message == u"所选图片里的二维码不是支持的验证码格式。") {
        QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(qr.handleText(QString(), s.context())));
    }
}

void TestTransferFlows::qrImportStopsWhenScreenIsGone()
{
    Screen s;
    QrImport qr;
    s.files.queueOpen(QStringLiteral("code.png"), QByteArray("not an image"));
    auto task = qr.run(s.files, s.context());
    s.shown = false; // closed while the file dialog was open
    awaitTask(std::move(task));
    QVERIFY(s.dialogs.calls().isEmpty());
}

void TestTransferFlows::googleGroupOfTwo()
{
    Screen s;
    QrImport qr;
    s.files.queueOpen(QStringLiteral("1.png"), png(migrationLink(77, 0, 2, {{"a", 2}, {"b", 2}})));
    awaitTask(qr.run(s.files, s.context()));
    QCOMPARE(s.dialogs.log(), qsl({"alert: 扫码导入 | 已扫描 1 / 2 张 Google 迁移二维码，请继续。"}));
    QCOMPARE(s.names(), QStringList());

    s.files.queueOpen(QStringLiteral("2.png"), png(migrationLink(77, 1, 2, {{"c", 2}})));
    awaitTask(qr.run(s.files, s.context()));
    QCOMPARE(s.dialogs.calls().size(), 1); // all added, nothing unsupported: no alert
    QCOMPARE(s.names(), qsl({"a", "b", "c"}));
    QCOMPARE(s.sync.requests, 1);
    QCOMPARE(s.reloads, 1);
    QVERIFY(!qr.collector().groupId());
    QCOMPARE(qr.collector().receivedCount(), 0);

    // A group of one imports at once.
    s.files.queueOpen(QStringLiteral("3.png"), png(migrationLink(78, 0, 1, {{"d", 2}})));
    awaitTask(qr.run(s.files, s.context()));
    QCOMPARE(s.dialogs.calls().size(), 1);
    QCOMPARE(s.names(), qsl({"a", "b", "c", "d"}));
}

void TestTransferFlows::googleGroupOutOfOrder()
{
    Screen s;
    QrImport qr;
    const auto ctx = s.context();
    awaitTask(qr.handleText(migrationLink(5, 0, 3, {{"zero", 2}}), ctx));
    awaitTask(qr.handleText(migrationLink(5, 2, 3, {{"two", 2}}), ctx));
    awaitTask(qr.handleText(migrationLink(5, 2, 3, {{"two", 2}}), ctx)); // the same code again
    QCOMPARE(s.dialogs.log(),
        qsl({"alert: 扫码导入 | 已扫描 1 / 3 张 Google 迁移二维码，请继续。",
            "alert: 扫码导入 | 已扫描 2 / 3 张 Google 迁移二维码，请继续。",
            "alert: 扫码导入 | 已扫描 2 / 3 张 Google 迁移二维码，请继续。"}));
    awaitTask(qr.handleText(migrationLink(5, 1, 3, {{"one", 2}}), ctx));
    QCOMPARE(s.names(), qsl({"zero", "one", "two"}));
}

void TestTransferFlows::googleGroupRules()
{
    Screen s;
    QrImport qr;
    const auto ctx = s.context();
    awaitTask(qr.handleText(migrationLink(9, 0, 2, {{"first", 2}}), ctx));

    // Another group is refused and the open one kept.
    try {
        awaitTask(qr.handleText(migrationLink(10, 0, 2, {{"other", 2}}), ctx));
        QFAIL("a code of another group was accepted");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), QStringLiteral("请先完成当前这一组 Google 迁移二维码的扫描。"));
    }
    QCOMPARE(qr.collector().groupId(), std::optional<qint64>(9));
    QCOMPARE(qr.collector().receivedCount(), 1);

    // A standard code in between is imported at once and leaves the group alone.
    awaitTask(qr.handleText(QStringLiteral("otpauth://totp/S:standard?secret=JBSWY3DP"), ctx));
    QCOMPARE(s.names(), qsl({"standard"}));
    QCOMPARE(qr.collector().receivedCount(), 1);

    awaitTask(qr.handleText(migrationLink(9, 1, 2, {{"second", 2}}), ctx));
    QCOMPARE(s.names(), qsl({"standard", "first", "second"}));
    QCOMPARE(s.dialogs.calls().size(), 1);
}

void TestTransferFlows::googleGroupMissingIndex()
{
    Screen s;
    QrImport qr;
    const auto ctx = s.context();
    awaitTask(qr.handleText(migrationLink(3, 0, 2, {{"zero", 2}}), ctx));
    try {
        awaitTask(qr.handleText(migrationLink(3, 5, 2, {{"five", 2}}), ctx));
        QFAIL("an incomplete group was imported");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), QStringLiteral("Google 迁移二维码批次不完整。"));
    }
    QCOMPARE(s.names(), QStringList());
    QCOMPARE(qr.collector().receivedCount(), 2); // the scan was kept
    awaitTask(qr.handleText(migrationLink(3, 1, 2, {{"one", 2}}), ctx));
    QCOMPARE(s.names(), qsl({"zero", "one"}));
}

void TestTransferFlows::googleGroupWithUnsupportedAndDuplicates()
{
    Screen s;
    QrImport qr;
    const auto ctx = s.context();
    awaitTask(qr.handleText(migrationLink(4, 0, 2, {{"a", 2}, {"hotp", 1}}), ctx));
    awaitTask(qr.handleText(migrationLink(4, 0, 2, {{"a", 2}, {"hotp", 1}}), ctx)); // counted again
    // Code 1 repeats the account of code 0: a duplicate within the same import.
    awaitTask(qr.handleText(migrationLink(4, 1, 2, {{"a", 2}, {"b", 2}}), ctx));
    QCOMPARE(s.dialogs.log().last(),
        QStringLiteral("alert: 导入完成 | 已导入 2 个账户，跳过 1 个重复账户，另有 2 个不支持的非 TOTP 条目。"));
    QCOMPARE(qr.collector().unsupportedTotal(), 0);

    // The same group once more: everything is a duplicate.
    s.dialogs.clear();
    awaitTask(qr.handleText(migrationLink(4, 0, 1, {{"a", 2}}), ctx));
    QCOMPARE(s.dialogs.log(), qsl({"alert: 导入完成 | 已导入 0 个账户，跳过 1 个重复账户。"}));
}

void TestTransferFlows::googleGroupScreenGoneDuringImport()
{
    Screen s;
    auto qr = std::make_unique<QrImport>();
    auto ctx = s.context();
    awaitTask(qr->handleText(migrationLink(6, 0, 2, {{"hotp", 1}}), ctx));
    // The screen (and its collector) goes away while the accounts are being stored.
    ctx.reloadAccounts = []() -> QCoro::Task<> { co_return; };
    auto task = qr->handleText(migrationLink(6, 1, 2, {{"b", 2}}), ctx);
    qr.reset();
    s.shown = false;
    awaitTask(std::move(task));
    QCOMPARE(s.names(), qsl({"b"}));
    QCOMPARE(s.dialogs.calls().size(), 1);
    QCOMPARE(s.sync.requests, 1);
}

void TestTransferFlows::exportEmptyVault()
{
    Screen s;
    for (const auto format : {AccountFileExportFormat::quillkeyJson, AccountFileExportFormat::aegisJson,
             AccountFileExportFormat::otpauthText}) {
        awaitTask(FileExport::run(format, s.exportContext()));
    }
    QCOMPARE(s.dialogs.log(),
        qsl({"message: 导出失败 | 保险库中还没有账户。", "message: 导出失败 | 保险库中还没有账户。",
            "message: 导出失败 | 保险库中还没有账户。"}));
    QVERIFY(s.files.saves().isEmpty());
    for (const bool google : {false, true}) {
        try {
            (void)awaitTask(
                google ? QrExport::googlePageFromVault(s.h.vault) : QrExport::standardPageFromVault(s.h.vault));
            QFAIL("an empty vault was exported");
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), QStringLiteral("保险库中还没有账户。"));
        }
    }
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)FileExport::content(AccountFileExportFormat::aegisJson, {}));
}

void TestTransferFlows::exportFileNamesAndContent()
{
    const QDateTime at(QDate(2026, 3, 1), QTime(8, 5, 9));
    QCOMPARE(FileExport::fileName(AccountFileExportFormat::aegisJson, at),
        QStringLiteral("aegis_export_20260301080509.json"));
    QCOMPARE(FileExport::fileName(AccountFileExportFormat::quillkeyJson, at),
        QStringLiteral("quillkey_backup_20260301080509.json"));
    QCOMPARE(FileExport::fileName(AccountFileExportFormat::otpauthText, at),
        QStringLiteral("otpauth_export_20260301080509.txt"));
    QCOMPARE(
        FileExport::fileName(AccountFileExportFormat::otpauthText, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))),
        QStringLiteral("otpauth_export_20261231235958.txt"));

    const QList<Account> accounts {make(QStringLiteral("1"), QStringLiteral("岚"))};
    const QByteArray aegis = FileExport::content(AccountFileExportFormat::aegisJson, accounts);
    QCOMPARE(aegis, AegisJson::write(accounts).toUtf8());
    QVERIFY(!aegis.startsWith("\xEF\xBB\xBF"));
    QVERIFY(aegis.contains("\xE5\xB2\x9A"));
    QCOMPARE(FileExport::content(AccountFileExportFormat::otpauthText, accounts),
        QByteArray(
            "otpauth://totp/Issuer:%E5%B2%9A?secret=JBSWY3DPEHPK3PXP&issuer=Issuer&algorithm=SHA1&digits=6&period=30"));
}

void TestTransferFlows::fileExportDialogs()
{
    Screen s;
    s.seed({make(QStringLiteral("1"), QStringLiteral("one"))});
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(s.h.clock.nowMs()).toLocalTime();
    const QString name = QStringLiteral("aegis_export_%1.json").arg(local.toString(QStringLiteral("yyyyMMddHHmmss")));

    s.files.queueSave({QStringLiteral("/somewhere/else/mine.json"), {}});
    awaitTask(FileExport::run(AccountFileExportFormat::aegisJson, s.exportContext()));
    QCOMPARE(s.files.saves().size(), 1);
    QCOMPARE(s.files.saves()[0].title, QStringLiteral("保存导出文件"));
    QCOMPARE(s.files.saves()[0].suggestedName, name);
    QCOMPARE(s.files.saved()[0].bytes, AegisJson::write(awaitTask(s.h.vault.getAccounts())).toUtf8());
    QCOMPARE(s.dialogs.log(), QStringList {QStringLiteral("message: 导出完成 | 已成功保存 ") + name + u'。'});

    s.dialogs.clear();
    s.files.queueSaveCancel();
    awaitTask(FileExport::run(AccountFileExportFormat::otpauthText, s.exportContext()));
    QVERIFY(s.dialogs.calls().isEmpty());

    s.files.queueSaveFailure(QStringLiteral("磁盘已满"));
    awaitTask(FileExport::run(AccountFileExportFormat::quillkeyJson, s.exportContext()));
    QCOMPARE(s.dialogs.log(), qsl({"message: 导出失败 | 磁盘已满"}));

    // Gone before the save dialog closed: nothing shown.
    s.dialogs.clear();
    auto task = FileExport::run(AccountFileExportFormat::quillkeyJson, s.exportContext());
    s.shown = false;
    awaitTask(std::move(task));
    QVERIFY(s.dialogs.calls().isEmpty());
}

void TestTransferFlows::qrExportPages()
{
    Screen s;
    QList<Account> accounts;
    for (int i = 0; i < 25; ++i) {
        accounts.append(
            make(QStringLiteral("id%1").arg(i), QStringLiteral("user%1").arg(i), QStringLiteral("I%1").arg(i)));
    }
    s.seed(accounts);

    const QrExportPage google = awaitTask(QrExport::googlePageFromVault(s.h.vault, s.h.clock.clock()));
    QCOMPARE(google.title, QStringLiteral("Google 迁移"));
    QCOMPARE(google.description, QStringLiteral("在接收设备上打开 Google 验证器，选择“迁移账户”中的“导入账户”。"));
    QCOMPARE(google.items.size(), 3);
    const QStringList titles {
        QStringLiteral("第 1 / 3 批"), QStringLiteral("第 2 / 3 批"), QStringLiteral("第 3 / 3 批")};
    const QStringList subtitles {QStringLiteral("这个二维码包含 10 个账户。"),
        QStringLiteral("这个二维码包含 10 个账户。"), QStringLiteral("这个二维码包含 5 个账户。")};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(google.items[i].title, titles[i]);
        QCOMPARE(google.items[i].subtitle, subtitles[i]);
        QCOMPARE(GoogleMigration::parseLink(google.items[i].code).batchIndex, i);
    }

    const QrExportPage standard = awaitTask(QrExport::standardPageFromVault(s.h.vault));
    QCOMPARE(standard.title, QStringLiteral("标准二维码"));
    QCOMPARE(standard.description,
        QStringLiteral("适合支持标准 TOTP 二维码逐个扫描导入的应用，包括 Microsoft Authenticator 的手动迁移。"));
    QCOMPARE(standard.items.size(), 25);
    QCOMPARE(standard.items[7],
        (QrExportItem {QStringLiteral("I7"), QStringLiteral("user7"),
            QStringLiteral(
                "otpauth://totp/I7:user7?secret=JBSWY3DPEHPK3PXP&issuer=I7&algorithm=SHA1&digits=6&period=30")}));
}

void TestTransferFlows::googleExportNeedsExportableAccounts()
{
    const QList<Account> accounts {
        make(QStringLiteral("1"), QStringLiteral("seven"), QStringLiteral("I"), QStringLiteral("JBSWY3DP"),
            QStringLiteral("SHA1"), 7),
        make(QStringLiteral("2"), QStringLiteral("md5"), QStringLiteral("I"), QStringLiteral("JBSWY3DP"),
            QStringLiteral("md5")),
    };
    try {
        (void)QrExport::googlePage(accounts);
        QFAIL("no account fits, yet a page was built");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), QStringLiteral("保险库中没有符合 Google 迁移格式的账户。"));
    }
    QCOMPARE(QrExport::standardPage(accounts).items.size(), 2);

    try {
        (void)QrExport::googlePage(
            {make(QStringLiteral("3"), QStringLiteral("bad"), QStringLiteral("I"), QStringLiteral("JBSW0Y"))});
        QFAIL("a secret that is not Base32 was exported");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), QStringLiteral("Base32 密钥包含无效字符：0"));
    }
}

QTEST_GUILESS_MAIN(TestTransferFlows)
#include "tst_transfer_flows.moc"
