/*
 * Tests ExportFlow, the settings screen's export. It shows a chooser of five targets, then either
 * saves a file through the picker or pushes a QrExportScreen through the navigator, and reports
 * success or failure through dialogs. Fixture wires a VaultHarness with fake dialogs, navigator
 * and file picker, plus two optional hooks that damage the painted codes or the written bytes. QR
 * tests open the page with openPage and keep the flow's task alive until the page is closed or
 * navigated back from. Round trips read each export back into accounts, and the damage tests
 * require a corrupted export to be reported as a failure with nothing left behind.
 */
#include "core/errors.h"
#include "storage/vault_harness.h"
#include "support/await_task.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_picker.h"
#include "support/fake_navigator.h"
#include "transfer/file_export.h"
#include "transfer/file_import.h"
#include "transfer/google_migration.h"
#include "transfer/otpauth_uri.h"
#include "transfer/qr_image.h"
#include "ui/export/export_flow.h"
#include "ui/export/qr_export_screen.h"
#include "ui/kit/icon.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quillkey;
using namespace quillkey::test;
using Target = ExportFlow::Target;

// Lets Target be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(quillkey::ExportFlow::Target)

namespace {

// The exact log line FakeDialogs records for the chooser: its title, its prompt, and the five
// option labels in the order their indexes follow.
const QString kChooser
    = QStringLiteral("choice: 导出账户 | 选择你要导出的目标应用或备份格式。 [Google 验证器迁移二维码] "
                     "[微软 / 标准二维码] [Aegis JSON 备份] [岚钥 JSON 备份] [otpauth 文本文件]");

// The settings screen's services around a vault; `screen` stands for the settings screen.
struct Fixture
{
    VaultHarness h;
    FakeDialogs dialogs;
    FakeNavigator navigator;
    FakeFilePicker files;
    std::unique_ptr<QObject> screen = std::make_unique<QObject>();

    // Damage on the way: a painter for the page's codes, a writer for the file.
    std::function<QImage(const QrCode&)> paintCode;
    FileExport::Writer writeFile;

    ExportFlow::Services services()
    {
        return {h.vault, dialogs, navigator, files, h.clock.clock(), paintCode, writeFile};
    }
    // The one file the export wrote, under the name the save dialog suggested.
    QByteArray written()
    {
        // Opens the file under the last suggested name in the picker's folder. It needs at least
        // one recorded save, and returns an empty array if the file cannot be opened.
        QFile file(QDir(files.folderPath()).filePath(files.saves().constLast().suggestedName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void seed(const QList<Account>& accounts)
    {
        for (const Account& account : accounts) {
            awaitTask(h.vault.saveAccount(account));
        }
    }

    // The chooser answered with `target`, then the export to its end.
    void exportTo(Target target)
    {
        // The Target value is queued as the chooser's answer index, so the enum's order must match
        // the order of the chooser's options.
        dialogs.queueChoice(static_cast<int>(target));
        awaitTask(ExportFlow::run(services(), screen.get()));
    }

    // Starts the export of a QR target and returns its page once it is shown; the task ends when
    // the page closes.
    QrExportScreen* openPage(Target target, QCoro::Task<>& task)
    {
        dialogs.queueChoice(static_cast<int>(target));
        task = ExportFlow::run(services(), screen.get());
        // Waits up to five seconds for the navigator to hold one screen and returns nullptr on
        // timeout. The task keeps running until the page is closed or navigated back from.
        if (!QTest::qWaitFor([this] { return navigator.depth() == 1; }, 5000)) {
            return nullptr;
        }
        return navigator.topAs<QrExportScreen>();
    }
};

// Takes issuer before name, unlike the Account constructor it forwards to, and makes the period a
// parameter so round trips can use 60 seconds.
Account make(const QString& id, const QString& issuer, const QString& name,
    const QString& secret = QStringLiteral("JBFHX9CSUMMI2IFV"), const QString& algorithm = QStringLiteral("SHA1"),
    int digits = 6, int period = 30)
{
    return Account(id, name, issuer, secret, algorithm, digits, period);
}

QList<Account> numbered(int count)
{
    QList<Account> accounts;
    for (int i = 0; i < count; ++i) {
        accounts.append(make(QStringLiteral("id%1").arg(i), QStringLiteral("Issuer%1").arg(i),
            QStringLiteral("user%1@example.com").arg(i)));
    }
    return accounts;
}

// What every format carries; ids are compared separately where a format keeps them.
QStringList contents(const QList<Account>& accounts)
{
    QStringList lines;
    for (const Account& account : accounts) {
        lines.append(QStringList {account.issuer(), account.name(), account.secret(), account.algorithm(),
            QString::number(account.digits()), QString::number(account.period())}
                         .join(u'|'));
    }
    return lines;
}

QStringList ids(const QList<Account>& accounts)
{
    QStringList list;
    for (const Account& account : accounts) {
        list.append(account.id());
    }
    return list;
}

QrExportPage pageOf(int count)
{
    // A hand-built page of `count` standard items, for pager tests that need no vault or flow.
    QrExportPage page {QStringLiteral("标准二维码"), QStringLiteral("说明"), {}};
    for (int i = 0; i < count; ++i) {
        page.items.append({QStringLiteral("I%1").arg(i), QStringLiteral("u%1").arg(i),
            QStringLiteral("otpauth://totp/I%1:u%1?secret=JBFHX9CSUMMI2IFV&issuer=I%1").arg(i)});
    }
    return page;
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // PageResult must be a registered metatype before QSignalSpy can store closeRequested's
    // argument.
    void initTestCase() { qRegisterMetaType<PageResult>(); }
    void chooserOffersFiveTargets();
    void emptyVaultShowsMessage_data();
    void emptyVaultShowsMessage();
    void googlePagesOfTenAccounts();
    void fileNamesAtFixedTime_data();
    void fileNamesAtFixedTime();
    void fileExportNamesTheWrittenFile();
    void pagerButtons_data();
    void pagerButtons();
    void googleFormatMismatchStillExportsStandard();
    void groupTooLargeForQrCode();
    void denseGroupIsShown();
    void nothingShownOnceScreenIsGone();
    void roundTrip_data();
    void roundTrip();
    void damagedExportIsNotDone_data();
    void damagedExportIsNotDone();
};

void TestExport::chooserOffersFiveTargets()
{
    Fixture f;
    f.seed(numbered(1));
    // No choice is queued, so the chooser is answered with its cancel, and the flow ends after
    // showing only the chooser.
    awaitTask(ExportFlow::run(f.services(), f.screen.get()));
    // "取消" ends it: nothing else opens.
    QCOMPARE(f.dialogs.log(), QStringList {kChooser});
    QVERIFY(f.files.saves().isEmpty());
    QVERIFY(f.navigator.shown().isEmpty());
    // Every option's icon is one of the app's icons.
    const QStringList icons {QStringLiteral("qr-code-outline"), QStringLiteral("qr-code-scan-outline"),
        QStringLiteral("archive-outline"), QStringLiteral("archive"), QStringLiteral("document-text-outline")};
    const QList<ChoiceOption> options = f.dialogs.calls().at(0).options;
    QCOMPARE(options.size(), icons.size());
    for (int i = 0; i < options.size(); ++i) {
        QCOMPARE(options[i].icon, icons[i]);
        // Each option's icon name must also give non-empty SVG data from Icon::svgData.
        QVERIFY2(!Icon::svgData(options[i].icon, Qt::black).isEmpty(), qPrintable(options[i].icon));
    }
}

void TestExport::emptyVaultShowsMessage_data()
{
    QTest::addColumn<Target>("target");
    QTest::newRow("Google QR") << Target::GoogleQr;
    QTest::newRow("standard QR") << Target::StandardQr;
    QTest::newRow("Aegis JSON") << Target::AegisJson;
    QTest::newRow("quillkey JSON") << Target::QuillkeyJson;
    QTest::newRow("otpauth text") << Target::OtpauthText;
}

void TestExport::emptyVaultShowsMessage()
{
    QFETCH(Target, target);
    Fixture f;
    f.exportTo(target);
    QCOMPARE(f.dialogs.log(), QStringList({kChooser, QStringLiteral("message: 导出失败 | 保险库中还没有账户。")}));
    QVERIFY(f.files.saves().isEmpty());
    QVERIFY(f.navigator.shown().isEmpty());
}

void TestExport::googlePagesOfTenAccounts()
{
    Fixture f;
    // 25 accounts give three Google pages of 10, 10 and 5. Each pass checks the item's title,
    // subtitle, decoded account count and drawn symbol, then the pager's title and position before
    // advancing.
    f.seed(numbered(25));
    QCoro::Task<> task;
    QrExportScreen* page = f.openPage(Target::GoogleQr, task);
    QVERIFY(page);
    QCOMPARE(page->title(), QStringLiteral("Google 迁移"));
    QCOMPARE(page->description(), QStringLiteral("在接收设备上打开 Google 验证器，选择“迁移账户”中的“导入账户”。"));
    QCOMPARE(page->count(), 3);
    const QStringList titles {
        QStringLiteral("第 1 / 3 批"), QStringLiteral("第 2 / 3 批"), QStringLiteral("第 3 / 3 批")};
    const QList<int> sizes {10, 10, 5};
    QrExportItemModel* items = page->items();
    for (int i = 0; i < 3; ++i) {
        const QModelIndex index = items->index(i);
        QCOMPARE(index.data(QrExportItemModel::TitleRole).toString(), titles[i]);
        QCOMPARE(index.data(QrExportItemModel::SubtitleRole).toString(),
            QStringLiteral("这个二维码包含 %1 个账户。").arg(sizes[i]));
        const QString link = index.data(QrExportItemModel::CodeRole).toString();
        QCOMPARE(GoogleMigration::parseLink(link).accounts.size(), sizes[i]);
        QVERIFY(index.data(QrExportItemModel::SymbolRole).value<QrCode>().size() > 0);
        // The intro card follows the pager.
        QCOMPARE(page->currentTitle(), titles[i]);
        QCOMPARE(page->position(), QStringLiteral("%1 / 3").arg(i + 1));
        page->advance();
    }
    // "完成" on the last code closed the page; the flow is over and showed nothing else.
    awaitTask(std::move(task));
    QCOMPARE(f.navigator.depth(), 0);
    QCOMPARE(f.dialogs.log(), QStringList {kChooser});
}

void TestExport::fileNamesAtFixedTime_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("name");
    QTest::newRow("Aegis JSON") << Target::AegisJson << "aegis_export_20260301080509.json";
    QTest::newRow("quillkey JSON") << Target::QuillkeyJson << "quillkey_backup_20260301080509.json";
    QTest::newRow("otpauth text") << Target::OtpauthText << "otpauth_export_20260301080509.txt";
}

void TestExport::fileNamesAtFixedTime()
{
    QFETCH(Target, target);
    QFETCH(QString, name);
    Fixture f;
    f.seed(numbered(2));
    // The harness clock is set to 2026-03-01 08:05:09 local time, so each format's suggested name
    // ends in 20260301080509.
    f.h.clock.setMs(QDateTime(QDate(2026, 3, 1), QTime(8, 5, 9)).toMSecsSinceEpoch());
    f.exportTo(target);
    QCOMPARE(f.files.saves().size(), 1);
    QCOMPARE(f.files.saves()[0].title, QStringLiteral("保存导出文件"));
    QCOMPARE(f.files.saves()[0].suggestedName, name);
    QCOMPARE(f.dialogs.log(), QStringList({kChooser, QStringLiteral("message: 导出完成 | 已成功保存 %1。").arg(name)}));

    // Cancelling the save dialog shows nothing.
    f.dialogs.clear();
    f.files.queueSaveCancel();
    f.exportTo(target);
    QCOMPARE(f.dialogs.log(), QStringList {kChooser});
}

void TestExport::fileExportNamesTheWrittenFile()
{
    Fixture f;
    f.seed(numbered(1));
    // The chosen path lies in a subfolder and has a space in its name. The success message must
    // show only "my accounts.json", not the folder.
    QVERIFY(QDir(f.files.folderPath()).mkdir(QStringLiteral("备份")));
    const QString chosen = QDir(f.files.folderPath()).filePath(QStringLiteral("备份/my accounts.json"));
    f.files.queueSave({chosen, {}});
    f.exportTo(Target::QuillkeyJson);
    QVERIFY(QFileInfo::exists(chosen));
    QCOMPARE(
        f.dialogs.log(), QStringList({kChooser, QStringLiteral("message: 导出完成 | 已成功保存 my accounts.json。")}));

    f.dialogs.clear();
    f.files.queueSaveFailure(QStringLiteral("磁盘已满"));
    f.exportTo(Target::AegisJson);
    QCOMPARE(f.dialogs.log(), QStringList({kChooser, QStringLiteral("message: 导出失败 | 磁盘已满")}));
}

void TestExport::pagerButtons_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one code") << 1;
    QTest::newRow("two codes") << 2;
    QTest::newRow("four codes") << 4;
}

void TestExport::pagerButtons()
{
    QFETCH(int, count);
    // Given count codes, advance() moves on for the first count - 1 steps, showing "next" as its
    // label, and becomes "done" on the last code. Back is enabled only away from the first code.
    QrExportScreen page(pageOf(count));
    QSignalSpy closed(&page, &QrExportScreen::closeRequested);
    QCOMPARE(page.current(), 0);
    QCOMPARE(page.previousLabel(), QStringLiteral("上一步"));
    QVERIFY(!page.canGoBack());
    for (int i = 0; i < count - 1; ++i) {
        QCOMPARE(page.primaryLabel(), QStringLiteral("下一步"));
        QCOMPARE(page.canGoBack(), i > 0);
        page.advance();
        QCOMPARE(page.current(), i + 1);
    }
    QCOMPARE(page.primaryLabel(), QStringLiteral("完成"));
    QCOMPARE(page.canGoBack(), count > 1);
    QCOMPARE(page.position(), QStringLiteral("%1 / %1").arg(count));
    // The right arrow stops at the last code; the pager cannot leave the items.
    page.showNext();
    // Both the right arrow at the last code and setCurrent past the end leave the page on the last
    // code, count - 1, and neither closes the page.
    page.setCurrent(count + 3);
    QCOMPARE(page.current(), count - 1);
    QCOMPARE(closed.count(), 0);
    // Back to the first and on again.
    for (int i = count - 1; i > 0; --i) {
        page.showPrevious();
    }
    page.showPrevious();
    QCOMPARE(page.current(), 0);
    QVERIFY(!page.canGoBack());
    page.setCurrent(count - 1);
    // Only advance() on the last code emits closeRequested, once, with completed set.
    page.advance();
    QCOMPARE(closed.count(), 1);
    QVERIFY(closed.first().first().value<PageResult>().completed);
}

void TestExport::googleFormatMismatchStillExportsStandard()
{
    Fixture f;
    // One account has 7 digits and one uses MD5, so neither fits Google migration: the Google
    // target fails with a message, while the standard target still shows both.
    f.seed({make(QStringLiteral("a"), QStringLiteral("Seven"), QStringLiteral("s"), QStringLiteral("JBFHX9CSUMMI2IFV"),
                QStringLiteral("SHA1"), 7),
        make(QStringLiteral("b"), QStringLiteral("Md5"), QStringLiteral("m"), QStringLiteral("JBFHX9CSUMMI2IFV"),
            QStringLiteral("MD5"))});
    f.exportTo(Target::GoogleQr);
    QCOMPARE(f.dialogs.log(),
        QStringList({kChooser, QStringLiteral("message: 导出失败 | 保险库中没有符合 Google 迁移格式的账户。")}));
    QVERIFY(f.navigator.shown().isEmpty());

    f.dialogs.clear();
    QCoro::Task<> task;
    QrExportScreen* page = f.openPage(Target::StandardQr, task);
    QVERIFY(page);
    QCOMPARE(page->title(), QStringLiteral("标准二维码"));
    QCOMPARE(page->count(), 2);
    // The pager opens on the first item, whose title is the issuer "Seven"; the second item's
    // subtitle is its name "m".
    QCOMPARE(page->currentTitle(), QStringLiteral("Seven"));
    QCOMPARE(page->items()->index(1).data(QrExportItemModel::SubtitleRole).toString(), QStringLiteral("m"));
    // Going back closes the page without finishing it and ends the flow without any message.
    f.navigator.back();
    awaitTask(std::move(task));
    QCOMPARE(f.dialogs.log(), QStringList {kChooser});
}

void TestExport::groupTooLargeForQrCode()
{
    Fixture f;
    QList<Account> accounts = numbered(10);
    for (Account& account : accounts) {
        // 300 extra characters on each of the ten names make the single Google batch too long to
        // encode as one QR code, so the flow reports that and shows no page.
        account = make(account.id(), account.issuer(), account.name() + QString(300, u'x'));
    }
    f.seed(accounts);
    f.exportTo(Target::GoogleQr);
    QCOMPARE(
        f.dialogs.log(), QStringList({kChooser, QStringLiteral("message: 导出失败 | 内容过长，无法生成二维码。")}));
    QVERIFY(f.navigator.shown().isEmpty());

    // The same accounts one per code fit.
    f.dialogs.clear();
    QCoro::Task<> task;
    QrExportScreen* page = f.openPage(Target::StandardQr, task);
    QVERIFY(page);
    QCOMPARE(page->count(), 10);
    f.navigator.back();
    awaitTask(std::move(task));
}

void TestExport::denseGroupIsShown()
{
    // Ten accounts with long names: a code of version 34, below two pixels a module at the page's
    // logical size, checked as a high-density screen shows it.
    Fixture f;
    QList<Account> accounts = numbered(10);
    for (Account& account : accounts) {
        account = make(account.id(), account.issuer(), account.name() + QString(110, u'x'));
    }
    f.seed(accounts);
    QCoro::Task<> task;
    QrExportScreen* page = f.openPage(Target::GoogleQr, task);
    QVERIFY(page);
    // At one pixel per logical pixel this one does not read; at two it does.
    const QrCode symbol = page->items()->symbols().at(0);
    // A single pass on the 1.0 scale image must throw, while the default read of the 2.0 scale
    // image must give back the item's migration link.
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)QrImage::read(symbol.toImage(1.0), QrImage::Effort::SinglePass));
    QCOMPARE(QrImage::read(symbol.toImage(2.0)).text, page->items()->items().at(0).code);
    f.navigator.back();
    awaitTask(std::move(task));
    QCOMPARE(f.dialogs.log(), QStringList {kChooser});
}

void TestExport::nothingShownOnceScreenIsGone()
{
    // The chooser's open hook destroys the screen, so after the answer the flow must open no save
    // dialog and push no page.
    for (const Target target : {Target::GoogleQr, Target::AegisJson}) {
        Fixture f;
        // The settings screen closes while the chooser is open.
        f.dialogs.setOnOpen([&f](const FakeDialogs::Call&) { f.screen.reset(); });
        f.exportTo(target);
        QCOMPARE(f.dialogs.log(), QStringList {kChooser});
        QVERIFY(f.files.saves().isEmpty());
        QVERIFY(f.navigator.shown().isEmpty());
    }
    // Gone while the vault is read: no save dialog and no page.
    for (const Target target : {Target::GoogleQr, Target::StandardQr, Target::OtpauthText}) {
        Fixture f;
        f.seed(numbered(1));
        // A write in progress holds the export's read until a later turn.
        auto write = f.h.vault.saveAccount(make(QStringLiteral("late"), QStringLiteral("Late"), QStringLiteral("l")));
        // runTarget skips the chooser, so the screen is gone before the vault read finishes and
        // the flow must show nothing at all.
        QCoro::Task<> task = ExportFlow::runTarget(target, f.services(), f.screen.get());
        f.screen.reset();
        awaitTask(std::move(task));
        awaitTask(std::move(write));
        QVERIFY(f.dialogs.calls().isEmpty());
        QVERIFY(f.files.saves().isEmpty());
        QVERIFY(f.navigator.shown().isEmpty());
    }
    // Gone before it starts: not even the chooser.
    Fixture f;
    // A QPointer that never held an object stands for a screen already gone; the flow must not
    // even show the chooser.
    QPointer<QObject> gone;
    awaitTask(ExportFlow::run(f.services(), gone));
    QVERIFY(f.dialogs.calls().isEmpty());
}

void TestExport::roundTrip_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("keepsIds");
    QTest::addColumn<bool>("keepsPeriod");
    QTest::newRow("quillkey JSON") << Target::QuillkeyJson << true << true;
    QTest::newRow("Aegis JSON") << Target::AegisJson << true << true;
    QTest::newRow("otpauth text") << Target::OtpauthText << false << true;
    QTest::newRow("standard QR") << Target::StandardQr << false << true;
    // Migration codes have no period: Google Authenticator reads every code as 30 seconds.
    QTest::newRow("Google QR") << Target::GoogleQr << false << false;
}

void TestExport::roundTrip()
{
    QFETCH(Target, target);
    QFETCH(bool, keepsIds);
    QFETCH(bool, keepsPeriod);

    QList<Account> vault {
        make(QStringLiteral("0b6f2c7e-4a51-4c1e-9d0a-2f5a8e3c1b10"), QStringLiteral("GitHub"),
            QStringLiteral("alice@example.com")),
        make(QStringLiteral("9c1d4e2a-7b3f-4a8e-b5c6-1d2e3f4a5b6c"), QStringLiteral("岚钥 云"), QStringLiteral("张三"),
            QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), QStringLiteral("SHA256"), 8),
        make(QStringLiteral("a3e5b7c9-d1f2-4e6a-8b0c-2d4f6a8b0c1e"), QStringLiteral("ACME & Co."),
            QStringLiteral("bob+tag@example.com?x=1#y"), QStringLiteral("MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43UOV3HO6DZPI"),
            QStringLiteral("SHA512")),
    };
    // The 60-second account is added only for targets that keep the period. Google codes would
    // turn it into 30 and break the comparison.
    if (keepsPeriod) {
        vault.append(make(QStringLiteral("5f0e1d2c-3b4a-4958-8776-655443322110"), QStringLiteral("Slow"),
            QStringLiteral("carol"), QStringLiteral("JBFHX9CSUMMI2IFV"), QStringLiteral("SHA1"), 6, 60));
    }
    Fixture f;
    f.seed(vault);

    QList<Account> back;
    // QR targets are read back from the drawn images, each of which must decode to its item's
    // text. File targets are read back through FileImport from the file written under the
    // suggested name.
    if (target == Target::StandardQr || target == Target::GoogleQr) {
        QCoro::Task<> task;
        QrExportScreen* page = f.openPage(target, task);
        QVERIFY(page);
        for (int i = 0; i < page->count(); ++i) {
            // What the page draws is what another app reads.
            const QrCode symbol = page->items()->symbols().at(i);
            const QString code = page->items()->items().at(i).code;
            QCOMPARE(QrImage::readText(symbol.toImage()), code);
            if (target == Target::StandardQr) {
                back.append(OtpauthUri::parse(code));
            } else {
                back.append(GoogleMigration::parseLink(code, f.h.clock.clock()).accounts);
            }
        }
        f.navigator.back();
        awaitTask(std::move(task));
    } else {
        f.exportTo(target);
        QCOMPARE(f.files.saves().size(), 1);
        back = FileImport::readBytes(f.written(), f.h.clock.clock()).accounts;
    }
    QCOMPARE(contents(back), contents(vault));
    // Only the JSON formats carry ids, so ids are compared only for them. Every target must bring
    // back the other fields in the vault's order.
    if (keepsIds) {
        QCOMPARE(ids(back), ids(vault));
    }
}

void TestExport::damagedExportIsNotDone_data()
{
    QTest::addColumn<Target>("target");
    // The picture that comes out blank, counted from 1 (none for the files).
    QTest::addColumn<int>("blank");
    QTest::addColumn<QString>("message");
    QTest::newRow("quillkey JSON, a secret changed on the way")
        << Target::QuillkeyJson << 0
        << QStringLiteral("导出的内容读回后与保险库不一致：第 2 个账户（Issuer1 / user1@example.com）的密钥不同。");
    QTest::newRow("Aegis JSON, a secret changed on the way")
        << Target::AegisJson << 0
        << QStringLiteral("导出的内容读回后与保险库不一致：第 2 个账户（Issuer1 / user1@example.com）的密钥不同。");
    QTest::newRow("otpauth text, a secret changed on the way")
        << Target::OtpauthText << 0
        << QStringLiteral("导出的内容读回后与保险库不一致：第 2 个账户（Issuer1 / user1@example.com）的密钥不同。");
    QTest::newRow("standard QR, a blank picture")
        << Target::StandardQr << 2 << QStringLiteral("第 2 / 3 个二维码无法从生成的图像中识别。");
    QTest::newRow("Google QR, a blank picture")
        << Target::GoogleQr << 1 << QStringLiteral("第 1 / 1 个二维码无法从生成的图像中识别。");
}

void TestExport::damagedExportIsNotDone()
{
    QFETCH(Target, target);
    QFETCH(int, blank);
    QFETCH(QString, message);
    Fixture f;
    QList<Account> accounts = numbered(3);
    accounts[1] = make(accounts[1].id(), accounts[1].issuer(), accounts[1].name(), QStringLiteral("MZXW6YTBOI"));
    f.seed(accounts);
    int painted = 0;
    // The counter is raised before each comparison, so the first painted code is 1. With blank =
    // 2, the second of three standard codes comes out white. With blank = 0, which file rows use,
    // no code ever matches.
    f.paintCode = [&painted, blank](const QrCode& symbol) {
        QImage image = symbol.toImage();
        if (++painted == blank) {
            image.fill(Qt::white);
        }
        return image;
    };
    // A letter of the second account's secret changes on its way to the disk.
    f.writeFile = [](QFileDevice& file, const QByteArray& bytes) {
        file.write(QByteArray(bytes).replace("MZXW6YTBOI", "MZXW6YTBOA"));
    };
    f.exportTo(target);
    QCOMPARE(f.dialogs.log(), QStringList({kChooser, QStringLiteral("message: 导出失败 | ") + message}));
    // No page, and no file: neither at the chosen place nor a temporary one beside it.
    QVERIFY(f.navigator.shown().isEmpty());
    // The export folder must hold no file at all, hidden ones included, so neither the chosen file
    // nor a temporary file beside it may remain.
    QCOMPARE(QDir(f.files.folderPath()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // Undamaged, the same export goes through.
    f.dialogs.clear();
    // With both hooks cleared, the same target must succeed: a page that opens and closes quietly,
    // or a file that ends in the success message.
    f.paintCode = {};
    f.writeFile = {};
    if (target == Target::StandardQr || target == Target::GoogleQr) {
        QCoro::Task<> task;
        QVERIFY(f.openPage(target, task));
        f.navigator.back();
        awaitTask(std::move(task));
        QCOMPARE(f.dialogs.log(), QStringList {kChooser});
    } else {
        f.exportTo(target);
        QCOMPARE(f.dialogs.log().size(), 2);
        QVERIFY2(f.dialogs.log()[1].startsWith(QStringLiteral("message: 导出完成 | ")), qPrintable(f.dialogs.log()[1]));
    }
}

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
