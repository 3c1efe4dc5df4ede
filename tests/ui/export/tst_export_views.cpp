/*
 * Drives the QML export view and the export chooser in offscreen windows and checks both what the
 * user can do and what is drawn. Each test builds a QrExportScreen from sample accounts, loads the
 * view with that screen as its controller, and moves between codes by button, key or swipe,
 * checking the controller's current page and the texts shown. Before checking pixels, a test calls
 * settle, which waits until the pager has stopped on the page, and then checkDrawnCode, which
 * grabs the window. It checks that the code has no grey pixels and that it decodes to the expected
 * text. Because init makes every warning fail the test, binding loops and QML errors fail it too.
 */
#include "transfer/qr_export.h"
#include "transfer/qr_image.h"
#include "ui/export/export_flow.h"
#include "ui/export/qr_export_screen.h"
#include "ui/kit/dialog_request.h"
#include "ui/quick_test_helpers.h"

#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_ExportPlugin)

using namespace quillkey;
using quillkey::test::QuickHarness;

namespace {

// The smallest document whose root is the view under test; each test passes the controller in as
// an initial property.
const QByteArray kView = "import QtQuick\nimport Quillkey.Export\nQrExportView {}\n";

// Issuers repeat every five accounts, so index 1 always gets the non-ASCII issuer and index 4 the
// markup-like one. For example, sampleAccounts(3) gives issuers GitHub, 岚钥 云 and ACME & Co. All
// accounts share one secret.
QList<Account> sampleAccounts(int count)
{
    const QStringList issuers {QStringLiteral("GitHub"), QStringLiteral("岚钥 云"), QStringLiteral("ACME & Co."),
        QStringLiteral("Microsoft"), QStringLiteral("<b>Bold</b>")};
    QList<Account> accounts;
    for (int i = 0; i < count; ++i) {
        accounts.append(Account(QStringLiteral("id%1").arg(i), QStringLiteral("user%1@example.com").arg(i),
            issuers[i % issuers.size()], QStringLiteral("JBSWY3DPEHPK3PXP")));
    }
    return accounts;
}

// The sizes pictures are taken at: the usual window and the smallest one.
const QList<QSize> kShotSizes {{1280, 800}, {720, 560}};

// For example, QSize(720, 560) gives "-720x560". The data functions drop the dash with mid(1) and
// use "720x560" as the row name.
QString sizeSuffix(QSize size)
{
    return QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

class TestExportViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registration lets QSignalSpy store the PageResult argument of closeRequested, which is later
    // read back with value<PageResult>().
    void initTestCase() { qRegisterMetaType<PageResult>(); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // One row for each screenshot size, so the whole walk through the pages runs at both window
    // sizes.
    void buttonsAndKeysMoveThroughCodes_data()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : kShotSizes) {
            QTest::newRow(qPrintable(sizeSuffix(size).mid(1))) << size;
        }
    }
    void buttonsAndKeysMoveThroughCodes()
    {
        QFETCH(QSize, size);
        const QString suffix = sizeSuffix(size);
        // A fixed batch id: the same pictures on every run.
        QrExportScreen screen(QrExport::googlePage(sampleAccounts(25), [] { return qint64(1772352309000); }));
        QSignalSpy closed(&screen, &QrExportScreen::closeRequested);
        QuickHarness harness(size);
        QQuickItem* root = harness.load(kView, {{QStringLiteral("controller"), QVariant::fromValue(&screen)}});
        QVERIFY(root);
        root->forceActiveFocus();

        auto* position = harness.find(QStringLiteral("position"));
        auto* previous = harness.find(QStringLiteral("previousButton"));
        auto* primary = harness.find(QStringLiteral("primaryButton"));
        QVERIFY(position && previous && primary);
        QCOMPARE(position->property("text").toString(), QStringLiteral("1 / 3"));
        QVERIFY(!previous->isEnabled());
        QCOMPARE(previous->property("text").toString(), QStringLiteral("上一步"));
        QCOMPARE(primary->property("text").toString(), QStringLiteral("下一步"));
        // Nothing is cut off: the buttons are inside the window, and the code is full size
        // whenever the window has room for it.
        const QRectF buttonRect = primary->mapRectToScene(primary->boundingRect());
        // The bottom of the button must stay at least 24 px above the window's bottom edge. The
        // extra 0.5 absorbs rounding in the scene mapping.
        QVERIFY2(buttonRect.bottom() <= size.height() - 24 + 0.5, qPrintable(QString::number(buttonRect.bottom())));
        QCOMPARE(harness.find(QStringLiteral("qrCode0"))->width(), 280.0);
        // The pager must be at rest before the grab; otherwise the grab could catch the code
        // mid-slide.
        settle(harness, 0);
        checkDrawnCode(harness, screen, 0);
        harness.screenshot(QStringLiteral("qr-google-first") + suffix);

        harness.click(primary);
        QCOMPARE(screen.current(), 1);
        settle(harness, 1);
        QCOMPARE(position->property("text").toString(), QStringLiteral("2 / 3"));
        QVERIFY(previous->isEnabled());
        checkDrawnCode(harness, screen, 1);
        harness.screenshot(QStringLiteral("qr-google-middle") + suffix);

        harness.click(previous);
        QCOMPARE(screen.current(), 0);
        settle(harness, 0);
        // Keys: Right and Left step, Enter is the primary button.
        QTest::keyClick(&harness.window(), Qt::Key_Right);
        QCOMPARE(screen.current(), 1);
        QTest::keyClick(&harness.window(), Qt::Key_Left);
        QCOMPARE(screen.current(), 0);
        // Return and Enter each act as the primary button once, so together they go from page 0
        // through page 1 to page 2.
        QTest::keyClick(&harness.window(), Qt::Key_Return);
        QTest::keyClick(&harness.window(), Qt::Key_Enter);
        QCOMPARE(screen.current(), 2);
        // Enter on the focused "上一步" goes back; the page keeps the arrow keys.
        previous->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window(), Qt::Key_Return);
        QCOMPARE(screen.current(), 1);
        QTest::keyClick(&harness.window(), Qt::Key_Right);
        QCOMPARE(screen.current(), 2);
        // Focus goes back to the root so the page, not the previous button, gets the keys that
        // follow.
        root->forceActiveFocus();
        settle(harness, 2);
        QCOMPARE(primary->property("text").toString(), QStringLiteral("完成"));
        QCOMPARE(position->property("text").toString(), QStringLiteral("3 / 3"));
        checkDrawnCode(harness, screen, 2);
        harness.screenshot(QStringLiteral("qr-google-last") + suffix);
        // Stepping through the pages must not close the screen. Only the primary button on the
        // last page emits closeRequested, once, with completed set.
        QCOMPARE(closed.count(), 0);
        harness.click(primary);
        QCOMPARE(closed.count(), 1);
        QVERIFY(closed.first().first().value<PageResult>().completed);
    }

    // Resizing moves between the stacked and the side-by-side layout without a binding loop (any
    // warning fails), and the code keeps its full size with the buttons inside the window.
    void layoutFollowsTheWindow()
    {
        // Only the root item is resized; the window stays at 1280x800. The assertions therefore
        // measure against the root's size.
        QrExportScreen screen(QrExport::standardPage(sampleAccounts(2)));
        QuickHarness harness({1280, 800});
        QQuickItem* root = harness.load(kView, {{QStringLiteral("controller"), QVariant::fromValue(&screen)}});
        QVERIFY(root);
        for (const QSize size : {QSize(720, 560), QSize(1280, 800), QSize(900, 600), QSize(720, 800)}) {
            root->setSize(size);
            // Items are looked up again at each size, because find returns only visible items and
            // the layout can change between sizes.
            auto* intro = harness.find(QStringLiteral("introCard"));
            auto* primary = harness.find(QStringLiteral("primaryButton"));
            auto* code = harness.find(QStringLiteral("qrCode0"));
            // The stacked layout is detected by the intro card spanning the root less two 18 px
            // margins. The expectation is stacked exactly when the height is at least 800, so
            // 720x800 is stacked and 900x600 is side by side.
            const bool stacked = qFuzzyCompare(intro->width(), size.width() - 2 * 18.0);
            QVERIFY2(stacked == (size.height() >= 800), qPrintable(QString::number(intro->width())));
            QCOMPARE(code->width(), 280.0);
            const QRectF button = primary->mapRectToScene(primary->boundingRect());
            QVERIFY(button.bottom() <= size.height() - 24 + 0.5);
            const QRectF drawn = code->mapRectToScene(code->boundingRect());
            // The code must end above the top of the button, so the two never overlap in either
            // layout.
            QVERIFY(drawn.bottom() < button.top());
        }
    }

    void swipeChangesTheCode()
    {
        QrExportScreen screen(QrExport::standardPage(sampleAccounts(3)));
        QuickHarness harness({1280, 800});
        QQuickItem* root = harness.load(kView, {{QStringLiteral("controller"), QVariant::fromValue(&screen)}});
        QVERIFY(root);
        auto* pager = harness.find(QStringLiteral("pager"));
        QVERIFY(pager);
        const QPointF centre = pager->mapToScene(QPointF(pager->width() / 2, pager->height() / 2));
        // Dragged to the left by half a page: the next code.
        QTest::mousePress(&harness.window(), Qt::LeftButton, {}, centre.toPoint());
        // Twelve moves, each one twenty-fourth of the pager's width and 16 ms apart, drag half a
        // page to the left. The release happens at that same point.
        for (int step = 1; step <= 12; ++step) {
            QTest::mouseMove(&harness.window(), (centre - QPointF(step * pager->width() / 24, 0)).toPoint(), 16);
        }
        QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, (centre - QPointF(pager->width() / 2, 0)).toPoint());
        // The page changes only after the drag is settled by the view, so the test polls for up to
        // 3 s.
        QTRY_COMPARE_WITH_TIMEOUT(screen.current(), 1, 3000);
        settle(harness, 1);
        // Page 1 shows the second sample account, whose issuer is the non-ASCII one.
        QCOMPARE(harness.find(QStringLiteral("introCard"))->property("title").toString(), QStringLiteral("岚钥 云"));
        QCOMPARE(harness.find(QStringLiteral("position"))->property("text").toString(), QStringLiteral("2 / 3"));
    }

    // One code: "完成" at once and "上一步" disabled; texts from accounts stay plain text.
    void singleCodeAndPlainTexts()
    {
        QList<Account> accounts {Account(QStringLiteral("x"), QStringLiteral("<i>name</i>"),
            QStringLiteral("<b>Bold</b>"), QStringLiteral("JBSWY3DPEHPK3PXP"))};
        // A single controller serves both harnesses in the loop; each harness loads a fresh view
        // over it.
        QrExportScreen screen(QrExport::standardPage(accounts));
        for (const QSize size : kShotSizes) {
            QuickHarness harness(size);
            QQuickItem* root = harness.load(kView, {{QStringLiteral("controller"), QVariant::fromValue(&screen)}});
            QVERIFY(root);
            QCOMPARE(
                harness.find(QStringLiteral("primaryButton"))->property("text").toString(), QStringLiteral("完成"));
            QVERIFY(!harness.find(QStringLiteral("previousButton"))->isEnabled());
            QCOMPARE(harness.find(QStringLiteral("position"))->property("text").toString(), QStringLiteral("1 / 1"));
            QList<QQuickItem*> texts;
            collectTexts(root, texts);
            int plain = 0;
            for (QQuickItem* text : std::as_const(texts)) {
                const QString shown = text->property("text").toString();
                // Only items showing the raw markup strings are checked; textFormat 0 means they
                // are shown as typed, not rendered. The count of exactly two means each string
                // must appear in exactly one text item.
                if (shown == u"<b>Bold</b>" || shown == u"<i>name</i>") {
                    QCOMPARE(text->property("textFormat").toInt(), 0); // Text.PlainText
                    ++plain;
                }
            }
            QCOMPARE(plain, 2);
            settle(harness, 0);
            checkDrawnCode(harness, screen, 0);
            harness.screenshot(QStringLiteral("qr-standard-single") + sizeSuffix(size));
        }
    }

    void chooser_data()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : kShotSizes) {
            QTest::newRow(qPrintable(sizeSuffix(size).mid(1))) << size;
        }
    }
    void chooser()
    {
        QFETCH(QSize, size);
        QuickHarness harness(size);
        // The chooser is tested through the general dialog host, with no export controller
        // involved.
        QQuickItem* host = harness.load("import QtQuick\nimport Quillkey.Kit\nDialogHost {}\n");
        QVERIFY(host);
        QVariantList options;
        // Each chooser option becomes a map with label, icon and a destructive flag that is always
        // false.
        for (const ChoiceOption& option : ExportFlow::chooserOptions()) {
            options.append(QVariantMap {{QStringLiteral("label"), option.label}, {QStringLiteral("icon"), option.icon},
                {QStringLiteral("destructive"), false}});
        }
        DialogRequest request(DialogRequest::Choice, QStringLiteral("导出账户"),
            QStringLiteral("选择你要导出的目标应用或备份格式。"), options, QStringLiteral("取消"));
        QSignalSpy answered(&request, &DialogRequest::answered);
        // show is a QML method, so it is reached through the meta-object with the request wrapped
        // in a QVariant.
        QVERIFY(QMetaObject::invokeMethod(host, "show", Q_ARG(QVariant, QVariant::fromValue(&request))));
        // The fifth option becoming visible signals that the popup has built its entries before
        // the screenshot is taken.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("choiceOption4")) != nullptr, 5000);
        harness.screenshot(QStringLiteral("chooser") + sizeSuffix(size));
        harness.click(harness.find(QStringLiteral("choiceOption1")));
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 5000);
        // The answer carries the index of the clicked option.
        QCOMPARE(answered.first().first().toInt(), 1);
        // The dialog has gone before its request does.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("choiceOption1")) == nullptr, 5000);
    }

private:
    // Waits until the pager has come to rest on the code.
    static void settle(QuickHarness& harness, int index)
    {
        // The pager's contentItem is its list, which rests on page n when contentX equals n times
        // the page width. For example, at width 1280, page 2 means a contentX of 2560. The failure
        // message reports contentX, the width and originX.
        auto* pager = harness.find(QStringLiteral("pager"));
        QVERIFY(pager);
        auto* list = pager->property("contentItem").value<QQuickItem*>();
        QVERIFY(list);
        QTRY_VERIFY2_WITH_TIMEOUT(!list->property("moving").toBool()
                && qAbs(list->property("contentX").toReal() - index * pager->width()) < 0.01,
            qPrintable(QStringLiteral("contentX %1, page width %2, originX %3")
                           .arg(list->property("contentX").toReal())
                           .arg(pager->width())
                           .arg(list->property("originX").toReal())),
            3000);
    }

    // The code as the window shows it reads back as the item's text.
    static void checkDrawnCode(QuickHarness& harness, QrExportScreen& screen, int index)
    {
        auto* code = harness.find(QStringLiteral("qrCode%1").arg(index));
        QVERIFY(code);
        const QImage window = harness.window().grabWindow();
        // Device pixels per logical one (the grab does not always carry its ratio).
        const qreal ratio = qreal(window.width()) / harness.window().width();
        // The white box around it, as a camera sees it.
        QQuickItem* box = code->parentItem();
        const QRectF area = box->mapRectToScene(box->boundingRect());
        // toAlignedRect rounds outward, so the crop keeps the whole white box, the margin a
        // decoder needs around the code.
        const QImage drawn = window.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
        // Sharp: no module is smeared into grey across a pixel, at any scale.
        const QRectF codeArea = code->mapRectToScene(code->boundingRect());
        // One device pixel is trimmed from each edge, so pixels blended with the background at the
        // border are not counted as grey.
        const QImage modules
            = window.copy(QRectF(codeArea.topLeft() * ratio, codeArea.size() * ratio).toRect().adjusted(1, 1, -1, -1))
                  .convertToFormat(QImage::Format_Grayscale8);
        int grey = 0;
        for (int y = 0; y < modules.height(); ++y) {
            const uchar* line = modules.constScanLine(y);
            // Values from 9 to 246 count as grey; anything darker or lighter counts as a clean
            // module pixel.
            grey += static_cast<int>(
                std::count_if(line, line + modules.width(), [](uchar v) { return v > 8 && v < 247; }));
        }
        QCOMPARE(grey, 0);
        // Decoding uses the box crop, not the trimmed one, and must give the code string of the
        // item at the same index.
        QCOMPARE(QrImage::readText(drawn), screen.items()->items().at(index).code);
    }

    // Walks depth-first from the given item itself, and collects hidden text items as well as
    // visible ones.
    static void collectTexts(QQuickItem* item, QList<QQuickItem*>& texts)
    {
        if (item->inherits("QQuickText")) {
            texts.append(item);
        }
        const auto children = item->childItems();
        for (QQuickItem* child : children) {
            collectTexts(child, texts);
        }
    }
};

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(TestExportViews)
#include "tst_export_views.moc"
