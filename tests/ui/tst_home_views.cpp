#include "core/totp_generator.h"
#include "home_fixture.h"
#include "quick_test_helpers.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_HomePlugin)

using namespace quillkey;
using namespace quillkey::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSecret = u"JBSWY3DPEHPK3PXP"_s;
const QString kOtherSecret = u"GEZDGNBVGY3TQOJQ"_s;

QList<Account> homeAccounts()
{
    return {
        account(u"a1"_s, u"GitHub"_s, u"alice@example.com"_s, kSecret),
        account(u"a2"_s, u"阿里云"_s, u"ops@example.com"_s, kOtherSecret),
        account(u"a3"_s, u"中国银行"_s, u"张三"_s, kSecret, u"SHA256"_s, 8, 60),
    };
}

QString codeOf(const HomeFixture& f, const Account& account)
{
    return TotpGenerator(f.clock.clock())
        .generate(account.secret(), account.period(), account.digits(), account.algorithm());
}

QString digitByDigit(const QString& code)
{
    QStringList digits;
    for (const QChar digit : code) {
        digits.append(digit);
    }
    return digits.join(u' ');
}

// Types ASCII text into the window, a key at a time (QTest has no keyClicks for a QWindow).
void typeText(QWindow& window, const QString& text)
{
    for (const QChar c : text) {
        QTest::keyClick(&window, c.toLatin1());
    }
}

// The home screen's view over a started controller, in the harness's window.
QQuickItem* loadHome(QuickHarness& harness, HomeScreen& home)
{
    return harness.load(
        QByteArrayLiteral("import Quillkey.Home\nHomeView {}\n"), {{u"controller"_s, QVariant::fromValue(&home)}});
}

// The cards that exist, in list order.
QList<QQuickItem*> cards(QQuickItem* root)
{
    QList<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == u"codeCard"_s && item->isVisible()) {
            found.append(item);
        }
        const auto children = item->childItems();
        for (QQuickItem* child : children) {
            walk(child);
        }
    };
    walk(root);
    std::sort(found.begin(), found.end(),
        [](QQuickItem* a, QQuickItem* b) { return a->property("index").toInt() < b->property("index").toInt(); });
    return found;
}

// The first accessible object under `from` (itself included) with that role and name.
QAccessibleInterface* findAccessible(QAccessibleInterface* from, QAccessible::Role role, const QString& name)
{
    if (from == nullptr) {
        return nullptr;
    }
    if (from->role() == role && from->text(QAccessible::Name) == name) {
        return from;
    }
    for (int i = 0; i < from->childCount(); ++i) {
        if (QAccessibleInterface* found = findAccessible(from->child(i), role, name)) {
            return found;
        }
    }
    return nullptr;
}

bool pressable(QAccessibleInterface* iface)
{
    return iface != nullptr && iface->actionInterface() != nullptr
        && iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction());
}

// Turns accessibility on, as a running screen reader does, and watches the accessible name of
// every item of the window that has one (a change of it is what a screen reader hears of).
class NameWatch
{
public:
    NameWatch() { QAccessible::setActive(true); }
    ~NameWatch() { QAccessible::setActive(false); }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    void watch(QQuickItem* item)
    {
        const QList<QObject*> attached = item->findChildren<QObject*>(Qt::FindDirectChildrenOnly);
        for (QObject* object : attached) {
            if (object->inherits("QQuickAccessibleAttached")) {
                m_spies.emplace_back(item, std::make_unique<QSignalSpy>(object, SIGNAL(nameChanged())));
            }
        }
        const auto children = item->childItems();
        for (QQuickItem* child : children) {
            watch(child);
        }
    }

    // The items renamed since the last call, once per change.
    QList<QObject*> renamed()
    {
        QList<QObject*> items;
        for (auto& [item, spy] : m_spies) {
            for (qsizetype i = 0; i < spy->count(); ++i) {
                items.append(item);
            }
            spy->clear();
        }
        return items;
    }

    // Which items were renamed, for a failure message.
    static QByteArray describe(const QList<QObject*>& objects)
    {
        QStringList names;
        for (QObject* object : objects) {
            names.append(QString::fromLatin1(object->metaObject()->className()) + u' ' + object->objectName());
        }
        return names.join(u", ").toUtf8();
    }

private:
    std::vector<std::pair<QQuickItem*, std::unique_ptr<QSignalSpy>>> m_spies;
};

} // namespace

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

    // A code without the mouse: letters go to the search wherever focus is, Enter copies the first
    // card shown (with its "已复制"), Escape clears the search; Tab, Enter on a card and Shift+F10
    // work as before.
    void typingSearchesEnterCopiesEscapeClears()
    {
        HomeFixture f;
        f.seed(homeAccounts());
        HomeScreen& home = f.start();
        QuickHarness harness({900, 700});
        QQuickItem* view = loadHome(harness, home);
        QVERIFY(view);
        QQuickWindow& window = harness.window();
        auto* search = harness.find(u"searchField"_s);
        QVERIFY(search);
        QTRY_VERIFY_WITH_TIMEOUT(view->hasActiveFocus(), 2000);

        typeText(window, u"aly"_s);
        QCOMPARE(home.searchText(), u"aly"_s);
        QCOMPARE(search->property("text").toString(), u"aly"_s);
        QVERIFY(search->hasActiveFocus());
        QTRY_COMPARE_WITH_TIMEOUT(cards(view).size(), 1, 2000);
        QCOMPARE(cards(view).first()->property("issuer").toString(), u"阿里云"_s);
        harness.screenshot(u"pinyin-search"_s);

        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(f.clipboard.texts, QStringList {codeOf(f, homeAccounts().at(1))});
        QVERIFY(cards(view).first()->property("copied").toBool());

        QTest::keyClick(&window, Qt::Key_Escape);
        QCOMPARE(home.searchText(), QString());
        QCOMPARE(search->property("text").toString(), QString());
        QVERIFY(search->hasActiveFocus());
        QTRY_COMPARE_WITH_TIMEOUT(cards(view).size(), 3, 2000);
        // On an empty search Escape leaves the field; Enter then copies the first card.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(view->hasActiveFocus());
        QTest::keyClick(&window, Qt::Key_Enter);
        QCOMPARE(f.clipboard.texts.size(), 2);
        QCOMPARE(f.clipboard.texts.last(), codeOf(f, homeAccounts().at(0)));

        // Tab from the add button reaches the cards in order; Enter copies the focused one.
        harness.find(u"addButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Tab);
        QTest::keyClick(&window, Qt::Key_Tab);
        QCOMPARE(window.activeFocusItem()->objectName(), u"codeCard"_s);
        QCOMPARE(window.activeFocusItem()->property("index").toInt(), 1);
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(f.clipboard.texts.size(), 3);
        QCOMPARE(f.clipboard.texts.last(), codeOf(f, homeAccounts().at(1)));
        QTest::keyClick(&window, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs.calls().size(), 1, 2000);
        QCOMPARE(f.dialogs.calls().first().title, u"阿里云"_s);

        // A letter typed on a focused card starts a search with that letter.
        QTRY_VERIFY_WITH_TIMEOUT(
            window.activeFocusItem() && window.activeFocusItem()->objectName() == u"codeCard"_s, 2000);
        typeText(window, u"y"_s);
        QCOMPARE(home.searchText(), u"y"_s);
        QVERIFY(search->hasActiveFocus());
        typeText(window, u"h"_s);
        QCOMPARE(home.searchText(), u"yh"_s);
        QTRY_COMPARE_WITH_TIMEOUT(cards(view).size(), 1, 2000);
        QCOMPARE(cards(view).first()->property("issuer").toString(), u"中国银行"_s);
        // Down goes from the field to the first card.
        QTest::keyClick(&window, Qt::Key_Down);
        QCOMPARE(window.activeFocusItem(), cards(view).first());
    }

    // Through Qt's accessibility interface, as a screen reader meets the window: each card is a
    // button named with issuer, name, code digit by digit, seconds left and copy label; "复制" and
    // "更多操作" can be found and pressed.
    void screenReaderFindsCardsCopyAndMore()
    {
        const NameWatch active;
        HomeFixture f;
        f.seed(homeAccounts());
        HomeScreen& home = f.start();
        QuickHarness harness({900, 700});
        QQuickItem* view = loadHome(harness, home);
        QVERIFY(view);
        const QList<QQuickItem*> shown = cards(view);
        QCOMPARE(shown.size(), 3);

        QAccessibleInterface* windowFace = QAccessible::queryAccessibleInterface(&harness.window());
        QVERIFY(windowFace);
        QVERIFY(findAccessible(windowFace, QAccessible::Heading, u"验证码"_s));
        const QString github = u"GitHub, alice@example.com, 验证码 "_s + digitByDigit(codeOf(f, homeAccounts().at(0)))
            + u", 刷新倒计时，17秒, 复制"_s;
        const QString bank = u"中国银行, 张三, 验证码 "_s + digitByDigit(codeOf(f, homeAccounts().at(2)))
            + u", 刷新倒计时，47秒, 复制"_s;
        QAccessibleInterface* card = findAccessible(windowFace, QAccessible::Client, github);
        QVERIFY2(card, qPrintable(QAccessible::queryAccessibleInterface(shown.first())->text(QAccessible::Name)));
        QCOMPARE(card->object(), static_cast<QObject*>(shown.first()));
        QVERIFY(card->state().focusable);
        QVERIFY(findAccessible(windowFace, QAccessible::Client, bank));
        // The ring's seconds are in the card's name; the ring itself says nothing of its own.
        QVERIFY(!findAccessible(windowFace, QAccessible::ProgressBar, u"刷新倒计时，17秒"_s));

        QAccessibleInterface* copy = findAccessible(card, QAccessible::Button, u"复制"_s);
        QVERIFY(copy);
        QVERIFY(pressable(copy));
        QAccessibleInterface* more = findAccessible(card, QAccessible::Button, u"更多操作"_s);
        QVERIFY(more);
        QVERIFY(pressable(more));

        copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(f.clipboard.texts, QStringList {codeOf(f, homeAccounts().at(0))});
        QCOMPARE(card->text(QAccessible::Name), github.left(github.size() - 2) + u"已复制"_s);
        more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs.calls().size(), 1, 2000);
        QCOMPARE(f.dialogs.calls().first().title, u"GitHub"_s);
    }

    // Seconds that pass change no accessible name anywhere in the window (a screen reader would
    // read each change out); a card's name moves when it takes focus and when its code changes.
    void countdownIsNotReadOutEverySecond()
    {
        NameWatch names;
        HomeFixture f;
        f.seed(homeAccounts());
        HomeScreen& home = f.start();
        QuickHarness harness({900, 700});
        QQuickItem* view = loadHome(harness, home);
        QVERIFY(view);
        const QList<QQuickItem*> shown = cards(view);
        QCOMPARE(shown.size(), 3);
        names.watch(harness.window().contentItem());
        const auto nameOf
            = [](QQuickItem* item) { return QAccessible::queryAccessibleInterface(item)->text(QAccessible::Name); };
        QVERIFY(nameOf(shown.at(1)).endsWith(u"刷新倒计时，17秒, 复制"_s));
        (void)names.renamed();

        for (int second = 0; second < 5; ++second) {
            f.clock.advanceMs(1000);
            home.tick();
            QVERIFY(harness.window().isExposed());
        }
        const QList<QObject*> quiet = names.renamed();
        QVERIFY2(quiet.isEmpty(), NameWatch::describe(quiet).constData());
        // The ring still shows the time.
        QCOMPARE(shown.at(1)->property("secondsText").toString(), u"12s"_s);

        // Focus from the keyboard: that card's name says the seconds now, once.
        harness.find(u"addButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        QCOMPARE(harness.window().activeFocusItem(), shown.at(1));
        QVERIFY(nameOf(shown.at(1)).endsWith(u"刷新倒计时，12秒, 复制"_s));
        QCOMPARE(int(names.renamed().count(shown.at(1))), 1);
        f.clock.advanceMs(1000);
        home.tick();
        const QList<QObject*> focusedSecond = names.renamed();
        QVERIFY2(focusedSecond.isEmpty(), NameWatch::describe(focusedSecond).constData());

        // The 30 s step ends: the two 30 s cards are named anew with their new codes, the 60 s one not.
        f.clock.advanceMs(11000);
        home.tick();
        const QList<QObject*> renamed = names.renamed();
        QCOMPARE(int(renamed.count(shown.at(0))), 1);
        QCOMPARE(int(renamed.count(shown.at(1))), 1);
        QCOMPARE(int(renamed.count(shown.at(2))), 0);
        QVERIFY(nameOf(shown.at(1)).contains(digitByDigit(codeOf(f, homeAccounts().at(1))) + u", 刷新倒计时，30秒"_s));
    }
};

QTEST_MAIN(TestHomeViews)
#include "tst_home_views.moc"
