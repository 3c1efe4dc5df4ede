/*
 * Tests the account transfer paths against a VaultHarness. They cover duplicate-skipping and
 * all-or-nothing adds through ImportAdd, file import through TransferFlows::pickAndImportFile,
 * scanned-code classification, Google migration batch collection, and file and QR export. Screen
 * bundles the vault with fake dialogs and a fake file picker, and owns a QObject that the flows
 * receive as their screen. Destroying that object mid-flow must leave nothing shown. Every
 * coroutine is driven to completion with awaitTask before its effects are checked.
 */
#include "core/errors.h"
#include "storage/vault_harness.h"
#include "support/await_task.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_picker.h"
#include "support/scanned_codes.h"
#include "transfer/aegis_json.h"
#include "transfer/file_export.h"
#include "transfer/file_import.h"
#include "transfer/google_batch_collector.h"
#include "transfer/google_migration.h"
#include "transfer/import_add.h"
#include "transfer/qr_export.h"
#include "transfer/qr_import.h"
#include "transfer/quillkey_json.h"
#include "ui/flows/transfer_flows.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace quillkey;
using namespace quillkey::test;

namespace {

// Takes id, name and issuer in that order, passes them on in the Account constructor's order, and
// fixes the period at 30 seconds.
Account make(const QString& id, const QString& name, const QString& issuer = QStringLiteral("Issuer"),
    const QString& secret = QStringLiteral("JBFHX9CSUMMI2IFV"), const QString& algorithm = QStringLiteral("SHA1"),
    int digits = 6)
{
    return Account(id, name, issuer, secret, algorithm, digits, 30);
}

// A vault with the services the file flows reach; `screen` stands for the screen that runs them.
struct Screen
{
    VaultHarness h;
    FakeDialogs dialogs;
    FakeFilePicker files;
    // Held by unique_ptr so a test can destroy it while an export is still pending; the flows get
    // only the raw pointer.
    std::unique_ptr<QObject> screen = std::make_unique<QObject>();

    TransferFlows::ExportServices exportServices() { return {h.vault, dialogs, files, h.clock.clock()}; }
    QCoro::Task<> exportFile(AccountFileExportFormat format)
    {
        return TransferFlows::exportFile(format, exportServices(), screen.get());
    }
    QStringList names() { return namesOf(awaitTask(h.vault.getAccounts())); }
    // Saves the accounts one at a time, awaiting each, so each is its own vault write.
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
    void addAllStoresNothingWhenTheWriteFails();
    void aegisFileWithDuplicatesAndUnsupported();
    void ownBackupTwice();
    void scannedCodeKinds();
    void collectorCountsEachCodeOnce();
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
    // The expected outcome {2, 4} counts 2 added (b and c) and 4 skipped. " ALICE " under issuer
    // "issuer" matches "alice" under "Issuer", so trimming and case do not keep two accounts
    // apart. Account c shares b's name and issuer but has a different secret, and is added.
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
    // The existing "a" keeps its place, and the first "b" of the batch wins over the later "b"
    // with another name.
    QCOMPARE(idsOf(awaitTask(s.h.vault.getAccounts())), qsl({"a", "b", "c"}));
}

void TestTransferFlows::addAllStoresNothingWhenTheWriteFails()
{
    Screen s;
    s.seed({make(QStringLiteral("0"), QStringLiteral("zero"))});
    QSignalSpy changed(&s.h.vault, &VaultStore::changed);
    // The store is set to fail a write. The whole three-account batch must then throw, store none
    // of its accounts and emit no changed signal.
    s.h.store.failWrite(1);
    QVERIFY_THROWS_EXCEPTION(std::exception,
        awaitTask(ImportAdd::addAll(s.h.vault,
            {make(QStringLiteral("1"), QStringLiteral("one")), make(QStringLiteral("2"), QStringLiteral("two")),
                make(QStringLiteral("3"), QStringLiteral("three"))})));
    QCOMPARE(idsOf(awaitTask(s.h.vault.getAccounts())), qsl({"0"}));
    QCOMPARE(changed.count(), 0);
    const int writesBefore = s.h.store.writeCount();

    // A successful import of many accounts is one write and one notice.
    const AddOutcome outcome = awaitTask(ImportAdd::addAll(s.h.vault,
        {make(QStringLiteral("1"), QStringLiteral("one")), make(QStringLiteral("2"), QStringLiteral("two")),
            make(QStringLiteral("0"), QStringLiteral("zero again"))}));
    // Ids "1" and "2" are added. "0" is skipped because the seeded account already has that id,
    // even though the name differs.
    QCOMPARE(outcome, (AddOutcome {2, 1}));
    QCOMPARE(s.h.store.writeCount() - writesBefore, 1);
    QCOMPARE(changed.count(), 1);
}

void TestTransferFlows::aegisFileWithDuplicatesAndUnsupported()
{
    Screen s;
    s.seed({make(QStringLiteral("old"), QStringLiteral("t1"), QStringLiteral("A"))});
    // The first entry matches the seeded account in name, issuer and the default secret, so it is
    // the one duplicate. The two hotp entries are counted as unsupported, and only t2 and t3 are
    // added.
    const QByteArray file
        = QByteArray("{\"version\":1,\"entries\":["
                     "{\"type\":\"totp\",\"name\":\"t1\",\"issuer\":\"A\",\"info\":{\"secret\":\"JBFHX9CSUMMI2IFV\"}},"
                     "{\"type\":\"hotp\",\"name\":\"h1\",\"info\":{\"secret\":\"JBSWY3DP\"}},"
                     "{\"type\":\"totp\",\"name\":\"t2\",\"issuer\":\"A\",\"info\":{\"secret\":\"JBSWY3DP\"}},"
                     "{\"type\":\"hotp\",\"name\":\"h2\",\"info\":{\"secret\":\"JBSWY3DP\"}},"
                     "{\"type\":\"totp\",\"name\":\"t3\",\"issuer\":\"A\",\"info\":{\"secret\":\"JBSWY3DP\"}}]}");
    s.files.queueOpen(QStringLiteral("aegis.json"), file);
    const auto imported = awaitTask(TransferFlows::pickAndImportFile(s.files, s.h.vault));
    QVERIFY(imported);
    QCOMPARE(imported->message(),
        QStringLiteral("已从 Aegis JSON 导入 2 个账户，跳过 1 个重复账户，另有 2 个不支持的非 TOTP 条目。"));
    QCOMPARE(s.names(), qsl({"t1", "t2", "t3"}));
    QCOMPARE(s.files.opens().size(), 1);
    // The open dialog is shown with an empty extension list.
    QCOMPARE(s.files.opens()[0].extensions, QStringList());
}

void TestTransferFlows::ownBackupTwice()
{
    Screen s;
    const QByteArray backup
        = QuillkeyJson::write({make(QStringLiteral("1"), QStringLiteral("one")),
                                  make(QStringLiteral("2"), QStringLiteral("two"), QStringLiteral("b"))})
              .toUtf8();
    // Importing the same own-format backup twice adds both accounts the first time and skips both
    // as duplicates the second time. This shows the written backup reads back as the same
    // accounts.
    for (int round = 0; round < 2; ++round) {
        s.files.queueOpen(QStringLiteral("backup.json"), backup);
        const auto outcome = awaitTask(TransferFlows::pickAndImportFile(s.files, s.h.vault));
        QVERIFY(outcome);
        QCOMPARE(outcome->outcome, round == 0 ? (AddOutcome {2, 0}) : (AddOutcome {0, 2}));
        QCOMPARE(outcome->message(),
            round == 0 ? QStringLiteral("已从 岚钥 JSON 导入 2 个账户，跳过 0 个重复账户。")
                       : QStringLiteral("已从 岚钥 JSON 导入 0 个账户，跳过 2 个重复账户。"));
    }
}

void TestTransferFlows::scannedCodeKinds()
{
    QCOMPARE(QrImport::kindOf(QStringLiteral("otpauth://totp/a?secret=JBSWY3DP")), QrImport::CodeKind::Standard);
    QCOMPARE(QrImport::kindOf(QStringLiteral("otpauth-migration://offline?data=")), QrImport::CodeKind::Migration);
    // kindOf matches the lowercase scheme exactly at the start of the text: an uppercase scheme, a
    // leading space, an empty string and a web link are all rejected with the same FormatError
    // message.
    for (const QString& text : {QString(), QStringLiteral("OTPAUTH://totp/a"), QStringLiteral(" otpauth://totp/a"),
             QStringLiteral("https://example.com/")}) {
        try {
            (void)QrImport::kindOf(text);
            QFAIL(qPrintable(QStringLiteral("accepted: ") + text));
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), QStringLiteral("所选图片里的二维码不是支持的验证码格式。"));
        }
    }
    QCOMPARE(QrImport::readCode(qrPng(QStringLiteral("otpauth://totp/a?secret=JBSWY3DP"))),
        QStringLiteral("otpauth://totp/a?secret=JBSWY3DP"));
}

void TestTransferFlows::collectorCountsEachCodeOnce()
{
    GoogleBatchCollector collector;
    // The link is for group 4, batch 0 of 2. As the totals below show, the "hotp" entry is counted
    // as unsupported and only "a" becomes an account.
    const QString first = migrationLink(4, 0, 2, {{"a", 2}, {"hotp", 1}});
    GoogleBatchCollector::Step step = collector.add(first);
    QVERIFY(!step.complete);
    QCOMPARE(step.progressMessage(), QStringLiteral("已扫描 1 / 2 张 Google 迁移二维码，请继续。"));
    // The same code read again replaces its first reading: its entries count once.
    step = collector.add(first);
    QCOMPARE(step.progressMessage(), QStringLiteral("已扫描 1 / 2 张 Google 迁移二维码，请继续。"));
    // Even after the repeat, the unsupported total is still 1, not 2.
    QCOMPARE(collector.unsupportedTotal(), 1);

    step = collector.add(migrationLink(4, 1, 2, {{"b", 2}, {"hotp2", 1}}));
    QVERIFY(step.complete);
    // Complete after both batches: accounts "a" and "b", with one unsupported entry from each
    // batch, making 2.
    QCOMPARE(step.unsupported, 2);
    QCOMPARE(namesOf(step.accounts), qsl({"a", "b"}));
    // Complete, yet open until its accounts are stored.
    QCOMPARE(collector.groupId(), std::optional<qint64>(4));
    // reset() forgets the group and its totals, ready for the next migration.
    collector.reset();
    QVERIFY(!collector.groupId());
    QCOMPARE(collector.unsupportedTotal(), 0);
}

void TestTransferFlows::exportEmptyVault()
{
    Screen s;
    // In all three file formats, an empty vault shows the failure message and opens no save
    // dialog.
    for (const auto format : {AccountFileExportFormat::quillkeyJson, AccountFileExportFormat::aegisJson,
             AccountFileExportFormat::otpauthText}) {
        awaitTask(s.exportFile(format));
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
    // FileExport::content also refuses an empty account list directly.
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)FileExport::content(AccountFileExportFormat::aegisJson, {}));
}

void TestTransferFlows::exportFileNamesAndContent()
{
    // File names are a per-format prefix plus the time as yyyyMMddHHmmss. For example, 2026-03-01
    // 08:05:09 gives "20260301080509", and the second date checks month and hour rollover at their
    // largest values.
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
    // In the text format, the label is "issuer:name" with the name percent-encoded, and the
    // issuer, algorithm, digits and period follow as query parameters.
    QCOMPARE(FileExport::content(AccountFileExportFormat::otpauthText, accounts),
        QByteArray(
            "otpauth://totp/Issuer:%E5%B2%9A?secret=JBFHX9CSUMMI2IFV&issuer=Issuer&algorithm=SHA1&digits=6&period=30"));
}

void TestTransferFlows::fileExportDialogs()
{
    Screen s;
    s.seed({make(QStringLiteral("1"), QStringLiteral("one"))});
    // The suggested name comes from the harness clock converted to local time, the same way
    // FileExport::fileName formats it.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(s.h.clock.nowMs()).toLocalTime();
    const QString name = QStringLiteral("aegis_export_%1.json").arg(local.toString(QStringLiteral("yyyyMMddHHmmss")));

    const QString mine = QDir(s.files.folderPath()).filePath(QStringLiteral("mine.json"));
    // The save dialog answers with a different path than suggested. The file must be written
    // there, with the Aegis content of the vault.
    s.files.queueSave({mine, {}});
    awaitTask(s.exportFile(AccountFileExportFormat::aegisJson));
    QCOMPARE(s.files.saves().size(), 1);
    QCOMPARE(s.files.saves()[0].title, QStringLiteral("保存导出文件"));
    QCOMPARE(s.files.saves()[0].suggestedName, name);
    QFile written(mine);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), AegisJson::write(awaitTask(s.h.vault.getAccounts())).toUtf8());
    // The file the user renamed it to, without its folder.
    QCOMPARE(s.dialogs.log(), qsl({"message: 导出完成 | 已成功保存 mine.json。"}));

    s.dialogs.clear();
    s.files.queueSaveCancel();
    awaitTask(s.exportFile(AccountFileExportFormat::otpauthText));
    QVERIFY(s.dialogs.calls().isEmpty());

    // A save failure shows its own text as the failure message's body.
    s.files.queueSaveFailure(QStringLiteral("磁盘已满"));
    awaitTask(s.exportFile(AccountFileExportFormat::quillkeyJson));
    QCOMPARE(s.dialogs.log(), qsl({"message: 导出失败 | 磁盘已满"}));

    // Gone before the save dialog closed: nothing shown.
    s.dialogs.clear();
    // The task is started before the screen is destroyed, so this checks that a flow already in
    // progress stays silent, not just one that never began.
    auto task = s.exportFile(AccountFileExportFormat::quillkeyJson);
    s.screen.reset();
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

    // 25 accounts split into Google batches of at most 10, giving three items with 10, 10 and 5
    // accounts. Each link's batchIndex is 0-based while the titles count from 1.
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
    // The standard page has one item per account. Each item holds the issuer, the name and an
    // otpauth URI with every parameter spelled out.
    QCOMPARE(standard.items.size(), 25);
    QCOMPARE(standard.items[7],
        (QrExportItem {QStringLiteral("I7"), QStringLiteral("user7"),
            QStringLiteral(
                "otpauth://totp/I7:user7?secret=JBFHX9CSUMMI2IFV&issuer=I7&algorithm=SHA1&digits=6&period=30")}));
}

void TestTransferFlows::googleExportNeedsExportableAccounts()
{
    // 7 digits and the MD5 algorithm both fall outside what a Google migration page accepts. With
    // no account left, building the page throws, while the standard page still takes both
    // accounts.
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

    // A single secret that is not valid Base32 makes the Google page throw. The message names the
    // offending character.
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
