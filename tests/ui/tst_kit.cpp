/*
 * Qt Test cases for the kit's QML components and painted items. The soft shadow, progress ring and
 * icons are painted straight into QImages and their pixels checked. The gallery, Pressable and
 * DialogHost are loaded into a window through QuickHarness and driven with mouse and key events.
 * Dialog cases build a DialogRequest, hand it to the host's QML show function and wait on the
 * request's answered signal. Since init() turns any warning into a failure, every case must also
 * run without a single QML or Qt warning.
 */
#include "quick_test_helpers.h"
#include "ui/kit/dialog_request.h"
#include "ui/kit/icon.h"
#include "ui/kit/pressable.h"
#include "ui/kit/progress_ring.h"
#include "ui/kit/soft_shadow.h"

#include <QPainter>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// Links in the statically built kit plugin so that "import Quillkey.Kit" in the QML loaded below
// resolves.
Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)

using quillkey::DialogRequest;
using quillkey::test::QuickHarness;

class TestKit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function; the catch-all pattern makes any warning, such as a QML
    // binding error, fail the current test.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // The painted shadow: the full colour under the box, fading over the blur towards the edge,
    // nothing at the item's corners.
    void softShadowFades()
    {
        const QColor colour(0, 0, 0, 40);
        // The result must keep the requested item size; the alpha checks below depend on the
        // colour's alpha of 40.
        const QImage shadow = quillkey::SoftShadowPainter::render(QSize(200, 120), 16, 12, colour);
        QCOMPARE(shadow.size(), QSize(200, 120));
        QCOMPARE(qAlpha(shadow.pixel(100, 60)), 40);
        QCOMPARE(qAlpha(shadow.pixel(0, 0)), 0);
        int previous = -1;
        // Walks row 60 from x 0 to x 30 in steps of 3; each sample must be at least as opaque as
        // the one before it, so the shadow never brightens towards the inside.
        for (int x = 0; x <= 30; x += 3) { // from the item's edge into the box
            const int alpha = qAlpha(shadow.pixel(x, 60));
            QVERIFY2(alpha >= previous, qPrintable(QStringLiteral("alpha falls at x=%1").arg(x)));
            previous = alpha;
        }
        // Partway in, at x 12, the alpha must lie strictly between 5 and 35, so the edge is a
        // gradient and not a hard step from 0 to 40.
        QVERIFY(qAlpha(shadow.pixel(12, 60)) > 5 && qAlpha(shadow.pixel(12, 60)) < 35);
    }

    // The ring draws its seconds itself: centred, digits in equal cells (the "s" of "11s" and of
    // "88s" stands in the same place), and a track of a new colour replaces the one drawn before.
    void ringDrawsSecondsAndTrack()
    {
        quillkey::ProgressRing ring;
        ring.setSize(QSizeF(60, 60));
        ring.setStrokeWidth(4);
        // A progress of 0.1 covers 36° of arc, which the pixel probes further down rely on.
        ring.setProgress(0.1);
        ring.setTextColor(Qt::black);
        QFont font = ring.font();
        font.setPixelSize(16);
        ring.setFont(font);
        // Repaints onto a fresh white image on each call, so every image reflects the ring's
        // current properties.
        const auto paint = [&ring] {
            QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            ring.paint(&painter);
            return image;
        };
        // The dark columns of the text (the ring is drawn in colours that are not dark).
        const auto textColumns = [](const QImage& image) {
            int first = -1;
            int last = -1;
            for (int x = 8; x < 52; ++x) {
                for (int y = 8; y < 52; ++y) {
                    if (qGray(image.pixel(x, y)) < 100) {
                        first = first < 0 ? x : first;
                        last = x;
                        break;
                    }
                }
            }
            return std::pair {first, last};
        };
        ring.setTrackColor(Qt::red);
        ring.setFillColor(Qt::green);
        ring.setText(QStringLiteral("11s"));
        // "11s" has narrow digits, so only the column where its "s" ends is kept for comparison.
        const auto [ones, onesEnd] = textColumns(paint());
        ring.setText(QStringLiteral("88s"));
        const QImage eights = paint();
        const auto [first, last] = textColumns(eights);
        QVERIFY(first > 0);
        // The "s" ends in the same column for "11s" and "88s" only if each digit takes the same
        // width.
        QCOMPARE(onesEnd, last);
        // The midpoint of the text's columns must lie within 2 px of the centre at 30; for
        // example, columns 18 to 41 give (18 + 41 + 1) / 2 = 30.
        QVERIFY2(qAbs((first + last + 1) / 2.0 - 30) <= 2, qPrintable(QStringLiteral("%1..%2").arg(first).arg(last)));
        // Left of twelve o'clock the arc has not reached: the track shows.
        const QPoint track(14, 7);
        QCOMPARE(QColor(eights.pixel(track)), QColor(Qt::red));
        ring.setTrackColor(Qt::blue);
        // A repaint after the colour change must show blue, so a previously drawn red track is not
        // reused.
        QCOMPARE(QColor(paint().pixel(track)), QColor(Qt::blue));

        // The arc runs clockwise from twelve o'clock as far as the progress; rings share drawn arcs,
        // each in its own colour and length.
        const QPoint early(38, 3); // 18° past twelve
        // Three o'clock is 90°, beyond the 36° covered at progress 0.1, so the track shows there
        // until progress 0.3 (108°) passes it.
        const QPoint quarter(57, 30); // three o'clock
        QCOMPARE(QColor(eights.pixel(early)), QColor(Qt::green));
        QCOMPARE(QColor(eights.pixel(quarter)), QColor(Qt::red));
        ring.setProgress(0.3);
        QCOMPARE(QColor(paint().pixel(quarter)), QColor(Qt::green));
        // Back to the earlier length with a new fill: the arc must come out yellow rather than as
        // the green one drawn before at the same length, and the track keeps the blue set earlier.
        ring.setProgress(0.1);
        ring.setFillColor(Qt::yellow);
        const QImage yellow = paint();
        QCOMPARE(QColor(yellow.pixel(early)), QColor(Qt::yellow));
        QCOMPARE(QColor(yellow.pixel(quarter)), QColor(Qt::blue));
    }

    // One row per icon name the set is expected to provide.
    void iconsOfTheSetLoad_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"lock-closed-outline", "settings-outline", "add", "search", "document-outline",
                 "documents-outline", "checkmark", "ellipsis-horizontal", "image-outline", "pencil", "business-outline",
                 "person-outline", "shield-checkmark-outline", "warning", "alert-circle", "checkmark-circle", "sync",
                 "chevron-forward", "chevron-back", "close-circle"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }
    void iconsOfTheSetLoad()
    {
        QFETCH(QString, name);
        // The colour's hex form must be written into the SVG in lower case, and no currentColor
        // placeholder may remain.
        const QByteArray svg = quillkey::Icon::svgData(name, QColor(0x0F, 0x7A, 0x64));
        QVERIFY(!svg.isEmpty());
        QVERIFY(svg.contains("#0f7a64"));
        QVERIFY(!svg.contains("currentColor"));
        // An unknown name yields empty data rather than a fallback icon.
        QVERIFY(quillkey::Icon::svgData(QStringLiteral("no-such-icon"), Qt::black).isEmpty());
    }

    // Icons of one name share what they are drawn from; each still paints in its own colour, a change
    // of colour shows, and an unknown name paints nothing.
    void iconsPaintInTheirOwnColour()
    {
        // Paints on a transparent image, so only pixels the icon covers carry any alpha.
        const auto paint = [](quillkey::Icon& icon) {
            QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            icon.paint(&painter);
            return image;
        };
        // The colours of the fully covered pixels.
        const auto solid = [](const QImage& image) {
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (qAlpha(image.pixel(x, y)) == 255) {
                        colours.insert(image.pixel(x, y));
                    }
                }
            }
            return colours;
        };
        // Both icons use the same name but different colours, so painting one must not take on the
        // other's colour.
        quillkey::Icon first;
        quillkey::Icon second;
        for (auto* icon : {&first, &second}) {
            icon->setSize(QSizeF(24, 24));
            icon->setName(QStringLiteral("checkmark-circle"));
        }
        first.setColor(Qt::red);
        second.setColor(Qt::blue);
        QCOMPARE(solid(paint(first)), QSet<QRgb> {QColor(Qt::red).rgba()});
        QCOMPARE(solid(paint(second)), QSet<QRgb> {QColor(Qt::blue).rgba()});
        // Recolouring the first icon must show on its next paint.
        first.setColor(Qt::blue);
        QCOMPARE(solid(paint(first)), QSet<QRgb> {QColor(Qt::blue).rgba()});

        quillkey::Icon unknown;
        unknown.setSize(QSizeF(24, 24));
        unknown.setName(QStringLiteral("no-such-icon"));
        // An unknown name makes the icon invalid, and painting it leaves no opaque pixel, without
        // affecting valid icons of a known name.
        QVERIFY(!unknown.valid());
        QVERIFY(solid(paint(unknown)).isEmpty());
        QVERIFY(first.valid());
    }

    void componentsRenderAndReact()
    {
        // The window is 520 by 900 px, large enough to hold the whole gallery for the screenshot
        // and the clicks.
        QuickHarness harness({520, 900});
        QQuickItem* root = harness.loadFile(QStringLiteral("KitGallery.qml"));
        QVERIFY(root);
        harness.screenshot(QStringLiteral("kit-components"));

        harness.click(harness.find(QStringLiteral("primary")));
        QCOMPARE(root->property("primaryClicks").toInt(), 1);
        // A primary button without an action ignores presses.
        harness.click(harness.find(QStringLiteral("inert")));
        QCOMPARE(root->property("primaryClicks").toInt(), 1);
        harness.click(harness.find(QStringLiteral("secondary")));
        harness.click(harness.find(QStringLiteral("sidebar")));
        // The secondary and sidebar buttons both add to one clicks counter, giving 2 after one
        // click on each.
        QCOMPARE(root->property("clicks").toInt(), 2);
        harness.click(harness.find(QStringLiteral("tile")));
        QCOMPARE(root->property("tiles").toInt(), 1);
        harness.click(harness.find(QStringLiteral("row")));
        QCOMPARE(root->property("rows").toInt(), 1);

        // A row without a subtitle shows the title alone, centred in the row.
        QQuickItem* row = harness.find(QStringLiteral("row"));
        QVERIFY(row->height() >= 38 + 24);

        // Clicking the field gives it focus; each character is then sent to the window as a key
        // click and must reach the field.
        harness.click(harness.find(QStringLiteral("field")));
        for (const char c : QByteArrayLiteral("GitHub")) {
            QTest::keyClick(&harness.window(), c);
        }
        QCOMPARE(harness.find(QStringLiteral("field"))->property("text").toString(), QStringLiteral("GitHub"));
    }

    // The buttons' base: a click is a press and a release on it (moving off first cancels it),
    // Space clicks once on its release however long it is held, the focus outline shows for
    // keyboard focus only; a disabled button is neither hovered nor pressed, and a screen reader's
    // press clicks only an enabled one.
    void pressableClicksAndShowsKeyboardFocus()
    {
        QuickHarness harness({300, 200});
        QQuickItem* root
            = harness.load(QByteArrayLiteral("import QtQuick\n"
                                             "import Quillkey.Kit\n"
                                             "Item {\n"
                                             "    Pressable { objectName: 'first'; width: 100; height: 40 }\n"
                                             "    Pressable { objectName: 'second'; y: 60; width: 100; height: 40 }\n"
                                             "}\n"));
        QVERIFY(root);
        auto* first = harness.find<quillkey::Pressable>(QStringLiteral("first"));
        auto* second = harness.find<quillkey::Pressable>(QStringLiteral("second"));
        QVERIFY(first && second);
        QSignalSpy clicks(first, &quillkey::Pressable::clicked);
        QQuickWindow* window = &harness.window();

        // The harness click is a press and a release inside the first button, giving one click and
        // focus by mouse, which leaves the focus outline hidden.
        harness.click(first);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(first->hasActiveFocus());
        QCOMPARE(first->focusReason(), Qt::MouseFocusReason);
        QVERIFY(!first->visualFocus());
        QVERIFY(!first->pressed());

        // Pressing at (50, 20) is inside the first button, which is 100 px wide. Moving to x 200
        // leaves it and cancels the press, so the release there adds no click.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(50, 20));
        QVERIFY(first->pressed());
        QTest::mouseMove(window, QPoint(200, 20));
        QVERIFY(!first->pressed());
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(200, 20));
        QCOMPARE(clicks.count(), 1);

        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // Sends an auto-repeat release and an auto-repeat press between the real press and the
        // real release; only the final non-repeat release may click, so the count rises by exactly
        // one.
        for (QKeyEvent* event : {&press, &repeatRelease, &repeat, &release}) {
            QCoreApplication::sendEvent(window, event);
        }
        QCOMPARE(clicks.count(), 2);

        // Tab is keyboard focus, so the outline moves to the second button; Shift+Tab brings it
        // back with BacktabFocusReason.
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(second->hasActiveFocus());
        QVERIFY(second->visualFocus());
        QVERIFY(!first->visualFocus());
        QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(first->visualFocus());
        QCOMPARE(first->focusReason(), Qt::BacktabFocusReason);

        // (50, 80) lies inside the second button, which spans y 60 to 100; hover arrives
        // asynchronously, hence the polling wait.
        QTest::mouseMove(window, QPoint(50, 80));
        QTRY_VERIFY_WITH_TIMEOUT(second->hovered(), 2000);
        // Disabling the button must clear a hover that was already set, and presses on it must be
        // ignored.
        second->setEnabled(false);
        QVERIFY(!second->hovered());
        harness.click(second);
        QVERIFY(!second->pressed());
        second->setEnabled(true);
        QSignalSpy secondClicks(second, &quillkey::Pressable::clicked);
        // The programmatic click() emits clicked while the button is enabled and does nothing once
        // it is disabled, so the spy counts 1.
        second->click();
        second->setEnabled(false);
        second->click();
        QCOMPARE(secondClicks.count(), 1);
    }

    void dialogsAnswer_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("shot");
        // Keys pressed instead of the click: Tab moves on, Return presses the focused button.
        QTest::addColumn<QList<int>>("keys");
        // An empty key list means the row clicks its button; otherwise the listed keys are typed
        // instead.
        const QList<int> click;
        const QList<int> enter {Qt::Key_Return};
        // The answer is the index of the chosen option or action, 1 for a confirmation, and -1 for
        // any cancel. An empty shot name means no screenshot.
        QTest::newRow("message ok") << int(DialogRequest::Message) << "okButton" << 0 << "dialog-message" << click;
        QTest::newRow("choice option") << int(DialogRequest::Choice) << "choiceOption0" << 0 << "dialog-choice"
                                       << click;
        QTest::newRow("choice cancel") << int(DialogRequest::Choice) << "cancelButton" << -1 << "" << click;
        QTest::newRow("alert ok") << int(DialogRequest::Alert) << "okAction" << 0 << "dialog-alert" << click;
        QTest::newRow("confirm yes") << int(DialogRequest::Confirm) << "confirmAction" << 1 << "dialog-confirm"
                                     << click;
        QTest::newRow("confirm no") << int(DialogRequest::Confirm) << "cancelAction" << -1 << "" << click;
        QTest::newRow("sheet action") << int(DialogRequest::ActionSheet) << "sheetAction0" << 0 << "dialog-sheet"
                                      << click;
        QTest::newRow("sheet cancel") << int(DialogRequest::ActionSheet) << "sheetCancel" << -1 << "" << click;
        QTest::newRow("message by Return") << int(DialogRequest::Message) << "okButton" << 0 << "" << enter;
        QTest::newRow("choice by Return") << int(DialogRequest::Choice) << "choiceOption0" << 0 << "" << enter;
        // Return presses whatever holds focus first; one Tab moves it onto cancel, so this row
        // answers -1.
        QTest::newRow("choice: Tab to cancel, Return")
            << int(DialogRequest::Choice) << "cancelButton" << -1 << "" << QList<int> {Qt::Key_Tab, Qt::Key_Return};
    }
    void dialogsAnswer()
    {
        QFETCH(int, kind);
        QFETCH(QString, button);
        QFETCH(int, answer);
        QFETCH(QString, shot);
        QFETCH(QList<int>, keys);

        QuickHarness harness({900, 640});
        // Each row loads a fresh DialogHost, so no dialog from an earlier row remains.
        QQuickItem* host = harness.load("import QtQuick\nimport Quillkey.Kit\nDialogHost {}\n");
        QVERIFY(host);
        // Action sheets get a destructive option without an icon; the other kinds get a plain
        // option with an icon.
        const bool sheet = kind == DialogRequest::ActionSheet;
        const QVariantList options = sheet
            ? QVariantList {QVariantMap {{QStringLiteral("label"), QStringLiteral("删除账户")},
                {QStringLiteral("icon"), QString()}, {QStringLiteral("destructive"), true}}}
            : QVariantList {QVariantMap {{QStringLiteral("label"), QStringLiteral("从文件导入")},
                {QStringLiteral("icon"), QStringLiteral("documents-outline")}, {QStringLiteral("destructive"), false}}};
        // Message and alert dialogs have a single button, which carries the confirm label.
        const bool oneButton = kind == DialogRequest::Message || kind == DialogRequest::Alert;
        const QString confirmLabel = oneButton ? QStringLiteral("确定") : QStringLiteral("删除");
        DialogRequest request(DialogRequest::Kind(kind), QStringLiteral("删除账户"),
            QStringLiteral("移除 GitHub / alice@example.com 吗？"), options, QStringLiteral("取消"), confirmLabel,
            true);
        QSignalSpy answered(&request, &DialogRequest::answered);
        // The request goes to QML as a QObject pointer inside a QVariant. Because the dialog
        // appears asynchronously, the test polls for the button.
        QVERIFY(QMetaObject::invokeMethod(host, "show", Q_ARG(QVariant, QVariant::fromValue(&request))));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(button) != nullptr, 5000);
        if (!shot.isEmpty()) {
            harness.screenshot(shot);
        }
        // The buttons say what the request says.
        const QString label = harness.find(button)->property("text").toString();
        // Only the ok and cancel buttons are checked against the request's labels; option buttons
        // are left out.
        if (button == u"okButton" || button == u"okAction") {
            QCOMPARE(label, confirmLabel);
        } else if (button == u"cancelButton" || button == u"cancelAction" || button == u"sheetCancel") {
            QCOMPARE(label, QStringLiteral("取消"));
        }
        if (keys.isEmpty()) {
            harness.click(harness.find(button));
        } else {
            // Keys are only sent once some item holds active focus; before that, they would reach
            // no button.
            QTRY_VERIFY_WITH_TIMEOUT(harness.window().activeFocusItem() != nullptr, 5000);
            for (const int key : keys) {
                QTest::keyClick(&harness.window(), Qt::Key(key));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 5000);
        // The first argument of the single emission is the answer index.
        QCOMPARE(answered.first().first().toInt(), answer);
        // The dialog goes away, and closing it does not answer a second time.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(button) == nullptr, 5000);
        // Waiting for the button to be gone first means a second answer emitted while closing
        // would have been counted.
        QCOMPARE(answered.count(), 1);
    }

    // Alerts and action sheets hide what is behind them: over a red page their fill stays grey.
    void alertsAndSheetsAreOpaque_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("surface");
        QTest::newRow("alert") << int(DialogRequest::Alert) << "alertBackground";
        QTest::newRow("question") << int(DialogRequest::Confirm) << "alertBackground";
        QTest::newRow("action sheet") << int(DialogRequest::ActionSheet) << "sheetGroup";
    }
    void alertsAndSheetsAreOpaque()
    {
        QFETCH(int, kind);
        QFETCH(QString, surface);
        QuickHarness harness({900, 640});
        // The root paints a red rectangle under the host; its show forwards to the host and
        // returns the dialog object.
        QQuickItem* root = harness.load("import QtQuick\nimport Quillkey.Kit\nItem {\n"
                                        "  function show(request) { return host.show(request) }\n"
                                        "  Rectangle { anchors.fill: parent; color: \"red\" }\n"
                                        "  DialogHost { id: host; anchors.fill: parent }\n}\n");
        QVERIFY(root);
        const QVariantList actions {QVariantMap {{QStringLiteral("label"), QStringLiteral("删除账户")},
            {QStringLiteral("icon"), QString()}, {QStringLiteral("destructive"), true}}};
        DialogRequest request(DialogRequest::Kind(kind), QStringLiteral("GitHub"), QStringLiteral("alice@example.com"),
            actions, QStringLiteral("取消"), QStringLiteral("确定"), false);
        QVariant dialog;
        // Q_RETURN_ARG captures the popup that show returns, so the test can wait on its opened
        // property and close it.
        QVERIFY(QMetaObject::invokeMethod(
            root, "show", Q_RETURN_ARG(QVariant, dialog), Q_ARG(QVariant, QVariant::fromValue(&request))));
        auto* popup = dialog.value<QObject*>();
        QVERIFY(popup);
        // Measured once the enter transition is over.
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), 5000);
        QQuickItem* item = harness.find(surface);
        QVERIFY(item);
        // Probes 4 px in from the surface's left edge at half its height, in scene coordinates.
        const QPointF probe = item->mapToScene(QPointF(4, item->height() / 2));
        const QImage image = harness.window().grabWindow();
        const qreal ratio = image.devicePixelRatio();
        // grabWindow returns physical pixels, so scene coordinates are scaled by the device pixel
        // ratio before sampling.
        const QColor colour = image.pixelColor((probe * ratio).toPoint());
        // Grey means the three channels differ by at most 1; any red showing through would push
        // red above green and blue.
        QVERIFY2(qAbs(colour.red() - colour.green()) <= 1 && qAbs(colour.green() - colour.blue()) <= 1,
            qPrintable(colour.name()));
        QMetaObject::invokeMethod(popup, "close");
        // Waiting for the surface to be gone lets the harness tear down without an open popup.
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(surface) == nullptr, 5000);
    }
};

// Creates the application the Quick tests need and runs every private slot as a test function.
QTEST_MAIN(TestKit)
#include "tst_kit.moc"
