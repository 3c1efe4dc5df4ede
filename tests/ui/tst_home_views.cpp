#include "quick_test_helpers.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_HomePlugin)

using quillkey::test::QuickHarness;

class TestHomeViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void cardLayoutSwitchesAt490_data()
    {
        QTest::addColumn<int>("innerWidth");
        QTest::addColumn<bool>("wide");
        QTest::newRow("489: two rows") << 489 << false;
        QTest::newRow("490: one row") << 490 << true;
    }
    void cardLayoutSwitchesAt490()
    {
        QFETCH(int, innerWidth);
        QFETCH(bool, wide);
        QuickHarness harness({700, 300});
        QQuickItem* root = harness.loadFile(QStringLiteral("CardHarness.qml"));
        QVERIFY(root);
        auto* card = harness.find(QStringLiteral("card"));
        card->setWidth(innerWidth + 2 * 16);
        QCOMPARE(card->property("wide").toBool(), wide);
        QVERIFY(card->height() >= 78);
    }

    void cardInputsCopyAndOpenMoreActions()
    {
        QuickHarness harness({700, 300});
        QQuickItem* root = harness.loadFile(QStringLiteral("CardHarness.qml"));
        QVERIFY(root);
        QQuickItem* card = harness.find(QStringLiteral("card"));
        // The more button shows only while hovered or focused.
        QVERIFY(harness.find(QStringLiteral("moreButton")) == nullptr);

        harness.click(card);
        QCOMPARE(root->property("copies").toInt(), 1);
        harness.click(harness.find(QStringLiteral("copyButton")));
        QCOMPARE(root->property("copies").toInt(), 2);
        harness.click(card, Qt::RightButton);
        QCOMPARE(root->property("mores").toInt(), 1);

        card->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window(), Qt::Key_Return);
        QCOMPARE(root->property("copies").toInt(), 3);
        QTest::keyClick(&harness.window(), Qt::Key_Space);
        QCOMPARE(root->property("copies").toInt(), 4);
        QTest::keyClick(&harness.window(), Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(root->property("mores").toInt(), 2);
        // Focus by keyboard highlights the card and brings out the more button.
        QVERIFY(card->property("focusHighlighted").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("moreButton")) != nullptr, 2000);
        harness.screenshot(QStringLiteral("code-card"));
    }
};

QTEST_MAIN(TestHomeViews)
#include "tst_home_views.moc"
