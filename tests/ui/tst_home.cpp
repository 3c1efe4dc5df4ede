/*
 * Drives the home screen, its code list model, the manual entry page and the import flows through
 * a HomeFixture that supplies a clock, a store over a secure store whose reads and writes can be
 * made to fail, dialogs, a file picker, a navigator, a clipboard and a sync counter. Each case
 * builds a fresh fixture, may seed accounts, calls start() to get the HomeScreen, then acts
 * through its public calls and checks model roles and what the fixture recorded. Time moves only
 * when a case advances the fixture clock and calls tick(), so countdowns, copy marks and code
 * changes are checked at exact seconds. Flows are QCoro tasks run to their end with awaitTask,
 * while store notices reach the screen later and are waited for with the QTRY_ macros.
 */
#include "core/base32.h"
#include "core/errors.h"
#include "core/totp_generator.h"
#include "home_fixture.h"
#include "storage/vault_harness.h"
#include "support/scanned_codes.h"
#include "transfer/google_migration.h"
#include "transfer/qr_code.h"
#include "ui/home/add_account_sheet.h"
#include "ui/home/code_list_model.h"
#include "ui/home/manual_entry_page.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace quillkey;
using namespace Qt::Literals::StringLiterals;
using namespace quillkey::test;

namespace {

// Three accounts in the fixed order a1, a2, a3: a1 uses the account() defaults, a2 changes only
// the secret, and a3 alone differs in algorithm, digits and period (SHA256, 8, 60 s), which is why
// later cases expect a parameters text and a separate countdown only on row 2.
QList<Account> sampleAccounts()
{
    return {
        account(QStringLiteral("a1"), QStringLiteral("github"), QStringLiteral("alice@example.com")),
        account(QStringLiteral("a2"), QStringLiteral("Google"), QStringLiteral("bob@example.com"),
            QStringLiteral("GEZDGNBVGY3TQOJQ")),
        account(QStringLiteral("a3"), QStringLiteral("Steam"), QStringLiteral("carol"),
            QStringLiteral("MFRGGZDFMZTWQ2LK"), QStringLiteral("SHA256"), 8, 60),
    };
}

// Encodes an image as PNG bytes in memory, the form the file picker hands to the QR image import;
// the result of save() is not checked, so a failed encode would give empty bytes.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What MemorySecureStore's failing write says.
const QString kWriteFailed = QStringLiteral("安全存储写入失败（测试）");

QString roleText(const CodeListModel& model, int row, int role)
{
    // model.index(row) gives column 0 under the root, and the variant is read back as text.
    return model.data(model.index(row), role).toString();
}

// "123456" → "1 2 3 4 5 6", as a screen reader is to read it.
QString digitByDigit(const QString& code)
{
    // Each QChar becomes its own item, so "123456" yields six parts joined by single spaces.
    QStringList digits;
    for (const QChar digit : code) {
        digits.append(digit);
    }
    return digits.join(u' ');
}

// Rows named in a dataChanged() spy that carried `role`.
QList<int> rowsChangedIn(const QSignalSpy& spy, int role)
{
    QList<int> rows;
    for (const QList<QVariant>& signal : spy) {
        // Argument 2 of dataChanged is its roles list; a signal with an empty list, which Qt views
        // treat as every role, is not counted, so only rows whose signal names `role` explicitly
        // are returned.
        if (signal.at(2).value<QList<int>>().contains(role)) {
            // Expands each topLeft..bottomRight range into single rows, so a signal for rows 0–1
            // yields 0 and 1; a row can appear more than once across several signals.
            for (int row = signal.at(0).toModelIndex().row(); row <= signal.at(1).toModelIndex().row(); ++row) {
                rows.append(row);
            }
        }
    }
    return rows;
}

// c1 and c2 have Chinese issuers, c3 mixes Latin and Chinese, c2 and c4 have Chinese names, and c4
// is the only Latin issuer, so a plain "git" search picks c4 alone when these four are seeded.
QList<Account> chineseAccounts()
{
    return {
        account(QStringLiteral("c1"), QStringLiteral("阿里云"), QStringLiteral("ops@example.com")),
        account(QStringLiteral("c2"), QStringLiteral("中国银行"), QStringLiteral("张三")),
        account(QStringLiteral("c3"), QStringLiteral("QQ邮箱"), QStringLiteral("12345")),
        account(QStringLiteral("c4"), QStringLiteral("GitHub"), QStringLiteral("重庆办公室")),
    };
}

} // namespace

// Each private slot is one Qt Test case that builds its own HomeFixture, so no state passes
// between cases; a slot ending in _data fills the table that QFETCH reads in the slot of the same
// name without that suffix.
class TestHome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void searchFiltersIssuerAndName_data()
    {
        // Columns: the search text, the ids expected in row order, and the expected HomeScreen
        // content state stored as int.
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("content");
        // An empty search keeps every account in seed order.
        QTest::newRow("empty") << u""_s << QStringList {u"a1"_s, u"a2"_s, u"a3"_s} << int(HomeScreen::List);
        // Leading and trailing spaces are ignored and case does not matter: "  GitHub " finds the
        // issuer "github".
        QTest::newRow("issuer with spaces and case")
            << u"  GitHub "_s << QStringList {u"a1"_s} << int(HomeScreen::List);
        QTest::newRow("part of issuer") << u"gith"_s << QStringList {u"a1"_s} << int(HomeScreen::List);
        QTest::newRow("part of name") << u"EXAMPLE"_s << QStringList {u"a1"_s, u"a2"_s} << int(HomeScreen::List);
        // Secrets are not searched; an empty result gives NoMatch rather than EmptyVault because
        // the vault still holds accounts.
        QTest::newRow("part of a secret") << u"JBSWY3"_s << QStringList {} << int(HomeScreen::NoMatch);
        // A search of spaces alone trims to nothing and acts like no search.
        QTest::newRow("only spaces") << u"   "_s << QStringList {u"a1"_s, u"a2"_s, u"a3"_s} << int(HomeScreen::List);
    }
    void searchFiltersIssuerAndName()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        QFETCH(int, content);
        HomeFixture f;
        // seed() fills the store before start(), so the first load already has the accounts.
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        // QAbstractItemModelTester checks index and signal rules on every change the filter makes
        // to the model and reports breaches as QtTest failures.
        QAbstractItemModelTester tester(home.codes(), QAbstractItemModelTester::FailureReportingMode::QtTest);

        home.setSearchText(search);
        QStringList ids;
        // count() and accountAt() see only the rows the filter leaves, so ids lists the visible
        // accounts in row order.
        for (int row = 0; row < home.codes()->count(); ++row) {
            ids.append(home.codes()->accountAt(row).id());
        }
        QCOMPARE(ids, shown);
        QCOMPARE(int(home.content()), content);

        // "验证码" empties the search and shows every account again.
        home.showCodes();
        QCOMPARE(home.searchText(), QString());
        // A count of 3 confirms that the filter went away together with the search text.
        QCOMPARE(home.codes()->count(), 3);
    }

    void emptyVaultViewEvenWithSearch()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        // With no seeded accounts the screen starts on EmptyVault.
        QCOMPARE(home.content(), HomeScreen::EmptyVault);
        home.setSearchText(QStringLiteral("github"));
        // A search does not turn an empty vault into NoMatch; EmptyVault wins over the filter
        // state.
        QCOMPARE(home.content(), HomeScreen::EmptyVault);
        QCOMPARE(f.sync.requests, 1); // the start asks for a sync
    }

    void cardDataFollowsTheClock()
    {
        HomeFixture f;
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        CodeListModel& codes = *home.codes();
        // The tester watches the model through every tick below, including the dataChanged bursts
        // at second and step boundaries.
        QAbstractItemModelTester tester(&codes, QAbstractItemModelTester::FailureReportingMode::QtTest);

        // 17 s left of the 30 s step, 47 s of the 60 s step.
        QCOMPARE(roleText(codes, 0, CodeListModel::SecondsTextRole), QStringLiteral("17s"));
        // The spoken countdown label carries the same seconds as SecondsTextRole.
        QCOMPARE(roleText(codes, 0, CodeListModel::CountdownLabelRole), QStringLiteral("刷新倒计时，17秒"));
        QCOMPARE(roleText(codes, 2, CodeListModel::SecondsTextRole), QStringLiteral("47s"));
        // ParametersRole is empty for row 0 with account() defaults, while row 2 lists a3's
        // algorithm, digit count and period.
        QCOMPARE(roleText(codes, 0, CodeListModel::ParametersRole), QString());
        QCOMPARE(roleText(codes, 2, CodeListModel::ParametersRole), QStringLiteral("SHA-256 · 8位 · 60秒"));
        // Progress is remaining over period: 17 / 30 ≈ 0.567 for a 30 s card.
        QCOMPARE(codes.data(codes.index(0), CodeListModel::ProgressRole).toDouble(), 17.0 / 30);
        const QString code = roleText(codes, 0, CodeListModel::CodeRole);
        // The card label joins issuer, name, the code read digit by digit, the countdown label and
        // the copy label with ", ".
        QCOMPARE(roleText(codes, 0, CodeListModel::CardLabelRole),
            u"github, alice@example.com, 验证码 "_s + digitByDigit(code) + u", 刷新倒计时，17秒, 复制"_s);
        QCOMPARE(code.size(), 6);
        // DisplayCodeRole splits a 6-digit code into two groups of three with a space, so 123456
        // shows as "123 456", while CodeRole keeps the raw digits.
        QCOMPARE(roleText(codes, 0, CodeListModel::DisplayCodeRole), code.left(3) + u' ' + code.right(3));
        // a3 asks for 8 digits, so its raw code is 8 characters long.
        QCOMPARE(roleText(codes, 2, CodeListModel::CodeRole).size(), 8);

        // Each tick recomputes: the countdown moves every second, the code at the step boundary.
        QSignalSpy changed(&codes, &QAbstractItemModel::dataChanged);
        f.clock.advanceMs(1000);
        home.tick();
        QCOMPARE(roleText(codes, 0, CodeListModel::SecondsTextRole), QStringLiteral("16s"));
        // 17 → 16 s, and the code stays the same because the 30 s step has not ended; dataChanged
        // still fired for the time roles.
        QCOMPARE(roleText(codes, 0, CodeListModel::CodeRole), code);
        QVERIFY(!changed.isEmpty());
        f.clock.advanceMs(11000); // 5 s left: still teal
        home.tick();
        // 12 s after the start, 17 − 12 = 5 s are left and UrgentRole is still false; the next
        // second shows the flip happens at 4 s.
        QCOMPARE(codes.data(codes.index(0), CodeListModel::UrgentRole).toBool(), false);
        f.clock.advanceMs(1000); // 4 s left: red
        home.tick();
        QCOMPARE(codes.data(codes.index(0), CodeListModel::UrgentRole).toBool(), true);
        f.clock.advanceMs(4000); // the next step
        home.tick();
        // 17 s after the start, 17 − 17 = 0, so a new 30 s step begins with a full "30s" and a
        // different code.
        QCOMPARE(roleText(codes, 0, CodeListModel::SecondsTextRole), QStringLiteral("30s"));
        QVERIFY(roleText(codes, 0, CodeListModel::CodeRole) != code);
    }

    // Cards of one period share one countdown that moves once a second; a quiet second tells views
    // of no code change, and at a step's end only the rows of that period hear of new codes.
    void secondsMoveTheSharedCountdownAndCodesOnlyAtTheirStep()
    {
        HomeFixture f;
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        CodeListModel& codes = *home.codes();
        auto countdownOf = [&codes](int row) {
            return codes.data(codes.index(row), CodeListModel::CountdownRole).value<Countdown*>();
        };
        // Both 30 s cards, rows 0 and 1, return the same Countdown object, while the 60 s card of
        // row 2 has its own, so a countdown exists once per period rather than once per row.
        Countdown* thirty = countdownOf(0);
        QVERIFY(thirty != nullptr);
        QCOMPARE(countdownOf(1), thirty);
        QVERIFY(countdownOf(2) != thirty);
        QCOMPARE(countdownOf(2)->period(), 60);
        QCOMPARE(thirty->secondsText(), QStringLiteral("17s"));
        QCOMPARE(thirty->label(), QStringLiteral("刷新倒计时，17秒"));
        QCOMPARE(thirty->progress(), 17.0 / 30);

        // Spies on the shared countdown's own signals and on the model, so per-second countdown
        // moves can be told apart from code changes in rows.
        QSignalSpy moved(thirty, &Countdown::remainingChanged);
        QSignalSpy colour(thirty, &Countdown::urgentChanged);
        QSignalSpy changed(&codes, &QAbstractItemModel::dataChanged);
        // Same row expansion as rowsChangedIn, limited to CodeRole: it lists every row that a
        // dataChanged signal named with a changed code.
        const auto codeChanges = [&changed] {
            QList<int> rows;
            for (const QList<QVariant>& signal : std::as_const(changed)) {
                if (signal.at(2).value<QList<int>>().contains(CodeListModel::CodeRole)) {
                    for (int row = signal.at(0).toModelIndex().row(); row <= signal.at(1).toModelIndex().row(); ++row) {
                        rows.append(row);
                    }
                }
            }
            return rows;
        };
        // Twelve ticks one second apart take the countdown from 17 to 5; each lands on a new whole
        // second, so remainingChanged fires once per tick, 12 in all.
        for (int second = 16; second >= 5; --second) {
            f.clock.advanceMs(1000);
            home.tick();
            QCOMPARE(thirty->remaining(), second);
        }
        QCOMPARE(moved.count(), 12);
        // No urgency change yet: the colour turns only at 4 s.
        QCOMPARE(colour.count(), 0);
        // Inside the step no row reports a CodeRole change.
        QCOMPARE(codeChanges(), QList<int>());
        // The time roles still follow for views that read rows.
        QVERIFY(!changed.isEmpty());
        QCOMPARE(roleText(codes, 1, CodeListModel::CountdownLabelRole), QStringLiteral("刷新倒计时，5秒"));

        f.clock.advanceMs(1000); // 4 s left: red, once
        home.tick();
        // urgentChanged fires once as the countdown reaches 4 s.
        QCOMPARE(colour.count(), 1);
        QVERIFY(thirty->urgent());
        // A second tick within the same second changes nothing at all.
        moved.clear();
        changed.clear();
        // A tick with the clock unchanged must emit nothing, neither on the countdown nor on the
        // model.
        home.tick();
        QCOMPARE(moved.count(), 0);
        QVERIFY(changed.isEmpty());

        // Kept to show that the 60 s card, whose step has not ended, keeps its code across the 30
        // s boundary.
        const QString sixtyCode = roleText(codes, 2, CodeListModel::CodeRole);
        f.clock.advanceMs(4000); // the 30 s step ends; 30 s are left of the 60 s step
        home.tick();
        // Only rows 0 and 1, the 30 s cards, report a CodeRole change.
        QCOMPARE(codeChanges(), (QList<int> {0, 1}));
        // The second urgentChanged is the return to not urgent as the new step starts at 30 s.
        QCOMPARE(colour.count(), 2);
        QCOMPARE(thirty->secondsText(), QStringLiteral("30s"));
        QCOMPARE(roleText(codes, 2, CodeListModel::CodeRole), sixtyCode);
        // The 60 s card had 47 s at the start; 17 s later it has 47 − 17 = 30 s left, the same
        // text as the fresh 30 s step.
        QCOMPARE(roleText(codes, 2, CodeListModel::SecondsTextRole), QStringLiteral("30s"));
    }

    void copyPutsTheRawCodeOnTheClipboard()
    {
        HomeFixture f;
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        CodeListModel& codes = *home.codes();

        // copy(row) puts that row's code on the fixture clipboard and marks the card as copied.
        home.copy(0);
        QCOMPARE(f.clipboard.texts, QStringList {roleText(codes, 0, CodeListModel::CodeRole)});
        // The clipboard gets CodeRole, not the spaced DisplayCodeRole text.
        QVERIFY(!f.clipboard.texts.first().contains(u' '));
        // The copy label and the card label both switch to the copied wording, with the countdown
        // of the moment of copying.
        QCOMPARE(roleText(codes, 0, CodeListModel::CopyLabelRole), QStringLiteral("已复制"));
        QCOMPARE(roleText(codes, 0, CodeListModel::CardLabelRole),
            u"github, alice@example.com, 验证码 "_s + digitByDigit(f.clipboard.texts.first())
                + u", 刷新倒计时，17秒, 已复制"_s);
        // Row 1 was not copied and keeps the plain "复制".
        QCOMPARE(roleText(codes, 1, CodeListModel::CopyLabelRole), QStringLiteral("复制"));

        // A second copy 1 s later keeps the mark until 1.2 s after it.
        f.clock.advanceMs(1000);
        home.copy(0);
        // Timeline: first copy at t, second at t+1 s, check at t+2.1 s, which is 1.1 s after the
        // second copy, so the mark is still on; each copy restarts the window.
        f.clock.advanceMs(1100);
        home.tick();
        QVERIFY(codes.data(codes.index(0), CodeListModel::CopiedRole).toBool());
        f.clock.advanceMs(100);
        home.tick();
        // At t+2.2 s, exactly 1.2 s after the last copy, the mark is already gone, so the window
        // ends when 1.2 s have passed.
        QVERIFY(!codes.data(codes.index(0), CodeListModel::CopiedRole).toBool());
        QCOMPARE(roleText(codes, 0, CodeListModel::CopyLabelRole), QStringLiteral("复制"));
    }

    void pinyinFindsChineseIssuersAndNames_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        // "aly" is the initials of the full spelling "ALIYUN" used in the next row.
        QTest::newRow("initials") << u"aly"_s << QStringList {u"c1"_s};
        // Full pinyin matches without regard to case.
        QTest::newRow("full pinyin") << u"ALIYUN"_s << QStringList {u"c1"_s};
        // The Chinese characters themselves still match directly.
        QTest::newRow("characters") << u"阿里"_s << QStringList {u"c1"_s};
        // "yinhang" must match c2's issuer, so the polyphonic character is read as it is in that
        // word.
        QTest::newRow("polyphonic, as in the word") << u"yinhang"_s << QStringList {u"c2"_s};
        // All four initials of c2's issuer match together.
        QTest::newRow("initials of four") << u"zgyh"_s << QStringList {u"c2"_s};
        // "qqyx" mixes the Latin part of c3's issuer with the initials of its Chinese part.
        QTest::newRow("mixed text") << u"qqyx"_s << QStringList {u"c3"_s};
        // Names are searched too: "zs" finds c2 by its name.
        QTest::newRow("name") << u"zs"_s << QStringList {u"c2"_s};
        // "chongqing" matches c4 by its name, where a polyphonic character again takes its reading
        // from the word.
        QTest::newRow("polyphonic in a name") << u"chongqing"_s << QStringList {u"c4"_s};
        // Latin text still matches plainly; among these four only c4 has a Latin "GitHub" issuer.
        QTest::newRow("latin still plain") << u"git"_s << QStringList {u"c4"_s};
        // A search that matches nothing leaves no rows and content NoMatch.
        QTest::newRow("nothing") << u"xyz"_s << QStringList {};
    }
    void pinyinFindsChineseIssuersAndNames()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        HomeFixture f;
        f.seed(chineseAccounts());
        HomeScreen& home = f.start();
        QAbstractItemModelTester tester(home.codes(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        home.setSearchText(search);
        QStringList ids;
        for (int row = 0; row < home.codes()->count(); ++row) {
            ids.append(home.codes()->accountAt(row).id());
        }
        QCOMPARE(ids, shown);
        // An empty expected result means NoMatch; any match means List.
        QCOMPARE(home.content(), shown.isEmpty() ? HomeScreen::NoMatch : HomeScreen::List);

        // A reload (the store's notice) keeps the search and what it finds.
        awaitTask(f.store.saveAccount(account(u"c5"_s, u"Steam"_s, u"carol"_s)));
        // accounts() holds the whole list and count() only the filtered rows; QTRY waits for the
        // queued reload.
        QTRY_COMPARE_WITH_TIMEOUT(home.codes()->accounts().size(), 5, 5000);
        QCOMPARE(home.codes()->count(), int(shown.size()));
    }

    // Keys typed on the home screen: text goes to the search, Enter copies the first card shown,
    // Escape clears the search.
    void typedTextSearches_data()
    {
        // typed is the key's text, modifiers its keyboard modifiers as int, and taken whether the
        // screen should consume the key as search text.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("taken");
        QTest::newRow("letter") << u"s"_s << int(Qt::NoModifier) << true;
        // Shift alone does not block text.
        QTest::newRow("shifted letter") << u"S"_s << int(Qt::ShiftModifier) << true;
        // The keypad modifier does not block text.
        QTest::newRow("keypad digit") << u"7"_s << int(Qt::KeypadModifier) << true;
        QTest::newRow("chinese") << u"阿"_s << int(Qt::NoModifier) << true;
        // A character outside the basic plane is two UTF-16 units yet is taken as one typed text.
        QTest::newRow("outside the basic plane") << u"𠀀"_s << int(Qt::NoModifier) << true;
        // Ctrl and Alt together with text are accepted, unlike either alone, because that is how
        // AltGr arrives on Windows.
        QTest::newRow("AltGr as Windows reports it") << u"@"_s << int(Qt::ControlModifier | Qt::AltModifier) << true;
        // An empty text, as for arrows and function keys, is refused.
        QTest::newRow("no text (arrow, F-key)") << QString() << int(Qt::NoModifier) << false;
        // Whitespace and control characters are not appended: space, tab, Ctrl+C's 0x03 and
        // Escape's 0x1b all return false.
        QTest::newRow("space") << u" "_s << int(Qt::NoModifier) << false;
        QTest::newRow("tab") << u"\t"_s << int(Qt::NoModifier) << false;
        QTest::newRow("ctrl+c") << u"\x03"_s << int(Qt::ControlModifier) << false;
        // A Ctrl, Alt or Meta modifier alone makes the key a shortcut, not search text, even when
        // it carries a letter.
        QTest::newRow("ctrl with text") << u"c"_s << int(Qt::ControlModifier) << false;
        QTest::newRow("alt with text") << u"s"_s << int(Qt::AltModifier) << false;
        QTest::newRow("meta with text") << u"s"_s << int(Qt::MetaModifier) << false;
        QTest::newRow("escape character") << u"\x1b"_s << int(Qt::NoModifier) << false;
    }
    void typedTextSearches()
    {
        QFETCH(QString, typed);
        QFETCH(int, modifiers);
        QFETCH(bool, taken);
        HomeFixture f;
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        // A prior search of "x" shows that taken text is appended rather than replacing, and that
        // a refused key leaves the text as it was.
        home.setSearchText(u"x"_s);
        QSignalSpy changed(&home, &HomeScreen::searchTextChanged);
        QCOMPARE(home.typeToSearch(typed, modifiers), taken);
        QCOMPARE(home.searchText(), taken ? u"x"_s + typed : u"x"_s);
        // searchTextChanged fires exactly once when the key is taken and never when it is refused.
        QCOMPARE(changed.count(), taken ? 1 : 0);
    }

    void lettersAndEnterCopyEscapeClears()
    {
        HomeFixture f;
        // Seven accounts: the three samples followed by the four Chinese ones.
        f.seed(sampleAccounts() + chineseAccounts());
        HomeScreen& home = f.start();
        CodeListModel& codes = *home.codes();

        // Typing "y" then "h" builds the search "yh", a part of the initials "zgyh" of c2's
        // issuer, which no other of the seven matches.
        for (const QString& letter : {u"y"_s, u"h"_s}) {
            QVERIFY(home.typeToSearch(letter, Qt::NoModifier));
        }
        QCOMPARE(home.searchText(), u"yh"_s);
        QCOMPARE(codes.count(), 1);
        QCOMPARE(codes.accountAt(0).id(), u"c2"_s);
        // copyFirst() copies row 0 of the filtered list and returns true only when such a row
        // exists.
        QVERIFY(home.copyFirst());
        // The clipboard must hold exactly the code that a TotpGenerator on the same clock gives
        // for that secret.
        QCOMPARE(f.clipboard.texts, QStringList {TotpGenerator(f.clock.clock()).generate(u"JBFHX9CSUMMI2IFV"_s)});
        // The same mark as a click on that card.
        QVERIFY(codes.data(codes.index(0), CodeListModel::CopiedRole).toBool());
        QCOMPARE(roleText(codes, 0, CodeListModel::CopyLabelRole), u"已复制"_s);

        // clearSearch() returns true only when there was text to clear, so the second call returns
        // false.
        QVERIFY(home.clearSearch());
        QCOMPARE(home.searchText(), QString());
        QCOMPARE(codes.count(), 7);
        QVERIFY(!home.clearSearch());

        // Enter with nothing shown copies nothing.
        QVERIFY(home.typeToSearch(u"q"_s, Qt::NoModifier));
        QVERIFY(home.typeToSearch(u"z"_s, Qt::NoModifier));
        // "qz" matches none of the seven, so there is no first card for Enter.
        QCOMPARE(home.content(), HomeScreen::NoMatch);
        QVERIFY(!home.copyFirst());
        // The clipboard still holds only the earlier copy.
        QCOMPARE(f.clipboard.texts.size(), 1);
    }

    // The card's spoken name says the seconds as of its code, its mark or its focus: quiet seconds
    // change no name, so a screen reader does not read the card out every second.
    void cardLabelSecondsMoveOnlyWhenTheyAreRead()
    {
        HomeFixture f;
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        CodeListModel& codes = *home.codes();
        const auto label = [&codes](int row) { return roleText(codes, row, CodeListModel::CardLabelRole); };
        const QString code = roleText(codes, 1, CodeListModel::CodeRole);
        // Row 1 starts at 17 s like row 0, with the label in its full form.
        QCOMPARE(label(1), u"Google, bob@example.com, 验证码 "_s + digitByDigit(code) + u", 刷新倒计时，17秒, 复制"_s);
        // section(", ", 3) drops issuer, name and code, leaving the 60 s card's countdown and copy
        // parts.
        QCOMPARE(label(2).section(u", "_s, 3), u"刷新倒计时，47秒, 复制"_s);

        QSignalSpy changed(&codes, &QAbstractItemModel::dataChanged);
        // Three quiet seconds move the countdown from 17 to 14 s, yet no row reports a
        // CardLabelRole change and the label still says 17.
        for (int second = 0; second < 3; ++second) {
            f.clock.advanceMs(1000);
            home.tick();
        }
        QCOMPARE(rowsChangedIn(changed, CodeListModel::CardLabelRole), QList<int>());
        QVERIFY(label(1).endsWith(u"刷新倒计时，17秒, 复制"_s));

        // The card takes focus: its own name, once.
        codes.refreshCardLabel(1);
        codes.refreshCardLabel(1);
        QCOMPARE(rowsChangedIn(changed, CodeListModel::CardLabelRole), QList<int> {1});
        QVERIFY(label(1).endsWith(u"刷新倒计时，14秒, 复制"_s));
        // Row 0 was not refreshed and keeps its earlier 17 s.
        QVERIFY(label(0).endsWith(u"刷新倒计时，17秒, 复制"_s));

        // A copy says "已复制" with the seconds of that moment.
        changed.clear();
        // Two more seconds take the countdown from 14 to 12 s; the copy renames row 0 with that
        // second and the copied wording, and only row 0's label changes.
        f.clock.advanceMs(2000);
        home.copy(0);
        QVERIFY(label(0).endsWith(u"刷新倒计时，12秒, 已复制"_s));
        QCOMPARE(rowsChangedIn(changed, CodeListModel::CardLabelRole), QList<int> {0});

        // At the end of the 30 s step the two 30 s cards have a new code and a full countdown.
        changed.clear();
        // Twelve more seconds take 12 → 0, so the 30 s step ends and both 30 s cards get a new
        // code, a full 30 s and a new label; a QSet is compared because the number and order of
        // their signals are not fixed here.
        f.clock.advanceMs(12000);
        home.tick();
        const QList<int> renamed = rowsChangedIn(changed, CodeListModel::CardLabelRole);
        QCOMPARE(QSet<int>(renamed.cbegin(), renamed.cend()), (QSet<int> {0, 1}));
        const QString next = roleText(codes, 1, CodeListModel::CodeRole);
        QVERIFY(next != code);
        QCOMPARE(label(1), u"Google, bob@example.com, 验证码 "_s + digitByDigit(next) + u", 刷新倒计时，30秒, 复制"_s);
        // Row 2's 60 s step has not ended and its label was never refreshed, so it still reads 47
        // s although its countdown is now at 47 − 17 = 30.
        QVERIFY(label(2).endsWith(u"刷新倒计时，47秒, 复制"_s));
    }

    void rowsKeepTheirPlaceByIdWhenTheListChanges()
    {
        HomeFixture f;
        // The model is used directly on the fixture clock, without a HomeScreen, to watch its own
        // signals.
        CodeListModel model(f.clock.clock());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<Account> accounts = sampleAccounts();
        model.setAccounts(accounts);
        // markCopied takes an account id, not a row, so the mark can follow the account when rows
        // move.
        model.markCopied(QStringLiteral("a2"));

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // a1 deleted, a3 moved to the front, a4 added.
        model.setAccounts(
            {accounts[2], accounts[1], account(QStringLiteral("a4"), QStringLiteral("X"), QStringLiteral("y"))});
        // setAccounts matches rows by id: a1 is removed once, a4 inserted once, and the model is
        // never reset; a3's move to the front is not counted by these spies.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model.rowOf(QStringLiteral("a3")), 0);
        QCOMPARE(model.rowOf(QStringLiteral("a2")), 1);
        // The card of a2 keeps its "已复制" mark.
        QVERIFY(model.data(model.index(1), CodeListModel::CopiedRole).toBool());

        // Codes are computed once per time step; an edited secret still shows its own code at once.
        const QString before = model.data(model.index(1), CodeListModel::CodeRole).toString();
        // a2 comes back with the same id but another secret; the code for this step must not be
        // reused, so CodeRole changes at once without the clock moving.
        model.setAccounts({accounts[2],
            account(QStringLiteral("a2"), accounts[1].issuer(), accounts[1].name(), QStringLiteral("MZXW6YTBOI")),
            account(QStringLiteral("a4"), QStringLiteral("X"), QStringLiteral("y"))});
        const QString after = model.data(model.index(1), CodeListModel::CodeRole).toString();
        // The expected value comes from a TotpGenerator on the same clock with the new secret.
        QCOMPARE(after, TotpGenerator(f.clock.clock()).generate(QStringLiteral("MZXW6YTBOI")));
        QVERIFY(after != before);
    }

    void deleteNeedsBothConfirmations_data()
    {
        // sheetAnswer is the index chosen in the action sheet (0 is its only action, -1 the
        // cancel) and confirmAnswer the reply to the confirm dialog.
        QTest::addColumn<int>("sheetAnswer");
        QTest::addColumn<bool>("confirmAnswer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("both confirmed") << 0 << true << true;
        QTest::newRow("sheet cancelled") << -1 << true << false;
        QTest::newRow("confirmation cancelled") << 0 << false << false;
    }
    void deleteNeedsBothConfirmations()
    {
        QFETCH(int, sheetAnswer);
        QFETCH(bool, confirmAnswer);
        QFETCH(bool, deleted);
        HomeFixture f;
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        // start() has already asked for a sync, so only requests after this point count.
        const int syncBefore = f.sync.requests;
        // Answers are queued before the flow, so the dialogs reply in order: the sheet first, then
        // the confirm.
        f.dialogs.queueActionSheet(sheetAnswer);
        f.dialogs.queueConfirm(confirmAnswer);

        // The flow returns once its dialogs and any delete are done; the row leaves the list later
        // through the store's notice, hence the QTRY below.
        awaitTask(home.moreActionsFlow(home.codes()->accountAt(0)));

        const QList<FakeDialogs::Call>& calls = f.dialogs.calls();
        // The sheet is titled with the issuer, has the name as message and offers one destructive
        // delete action.
        QCOMPARE(calls.first().title, QStringLiteral("github"));
        QCOMPARE(calls.first().message, QStringLiteral("alice@example.com"));
        QCOMPARE(calls.first().actions.size(), 1);
        QCOMPARE(calls.first().actions.first().label, QStringLiteral("删除账户"));
        QVERIFY(calls.first().actions.first().destructive);
        QCOMPARE(calls.first().cancelLabel, QStringLiteral("取消"));
        // The confirm dialog appears only after the sheet's delete action is chosen; cancelling
        // the sheet ends the flow after one dialog.
        if (sheetAnswer == 0) {
            QCOMPARE(calls.size(), 2);
            QCOMPARE(calls[1].kind, FakeDialogs::Kind::Confirm);
            QCOMPARE(calls[1].title, QStringLiteral("删除账户"));
            QCOMPARE(calls[1].message, QStringLiteral("移除 github / alice@example.com 吗？"));
            QCOMPARE(calls[1].cancelLabel, QStringLiteral("取消"));
            QCOMPARE(calls[1].confirmLabel, QStringLiteral("删除"));
            QVERIFY(calls[1].destructive);
        } else {
            QCOMPARE(calls.size(), 1);
        }
        // storedNames() lists issuer/name pairs; the account must remain unless both answers
        // agreed.
        QCOMPARE(f.storedNames().contains(QStringLiteral("github/alice@example.com")), !deleted);
        QTRY_COMPARE_WITH_TIMEOUT(home.codes()->rowOf(QStringLiteral("a1")) < 0, deleted, 5000);
        // A sync is requested only after an actual delete.
        QCOMPARE(f.sync.requests > syncBefore, deleted);
    }

    void deletingTheLastAccountShowsTheEmptyVault()
    {
        HomeFixture f;
        // One account only, so deleting it empties the vault and the screen must switch from List
        // to EmptyVault, not to NoMatch.
        f.seed({sampleAccounts().first()});
        HomeScreen& home = f.start();
        f.dialogs.queueActionSheet(0);
        f.dialogs.queueConfirm(true);
        awaitTask(home.moreActionsFlow(home.codes()->accountAt(0)));
        QTRY_COMPARE_WITH_TIMEOUT(home.content(), HomeScreen::EmptyVault, 5000);
    }

    void storeChangesReachTheList()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        // Saved through the store after start(), so the screen learns of it only through the
        // store's change notice.
        awaitTask(f.store.saveAccount(sampleAccounts().first()));
        QTRY_COMPARE_WITH_TIMEOUT(home.codes()->count(), 1, 5000);
        QCOMPARE(home.content(), HomeScreen::List);

        // A change elsewhere in the vault (a token, the device's id) leaves the cards alone.
        QSignalSpy reloaded(&home, &HomeScreen::accountsReloaded);
        QSignalSpy reset(home.codes(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(home.codes(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(home.codes(), &QAbstractItemModel::dataChanged);
        // A write to a key other than the account list still makes the screen reload once, but the
        // model receives the same accounts and emits no reset, removal or data change.
        awaitTask(f.store.setString(u"installation_id_v1"_s, u"设备-1"_s));
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 5000);
        QCOMPARE(reset.count() + removed.count() + changed.count(), 0);
        QCOMPARE(home.codes()->count(), 1);
    }

    void manualEntryChecksInOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("error");
        // The name is checked first: with both empty the name error wins, and a name of spaces
        // counts as empty.
        QTest::newRow("both empty") << u""_s << u""_s << u"请输入账户名。"_s;
        QTest::newRow("name of spaces") << u"   "_s << u"JBSWY3DP"_s << u"请输入账户名。"_s;
        // Next comes an empty or all-space secret.
        QTest::newRow("secret of spaces") << u"alice"_s << u"   "_s << u"请输入密钥。"_s;
        // Last comes the Base32 alphabet: tab, hyphen, the digits 1 and 8 and non-Latin letters
        // are refused, while plain spaces are dropped as the next case shows.
        QTest::newRow("tab") << u"alice"_s << u"JBSW\tY3DP"_s << u"Base32 密钥只能包含 A-Z 和 2-7。"_s;
        QTest::newRow("hyphen") << u"alice"_s << u"JBSW-Y3DP"_s << u"Base32 密钥只能包含 A-Z 和 2-7。"_s;
        QTest::newRow("digit 1") << u"alice"_s << u"JBSW1Y3DP"_s << u"Base32 密钥只能包含 A-Z 和 2-7。"_s;
        QTest::newRow("digit 8") << u"alice"_s << u"JBSW8Y3DP"_s << u"Base32 密钥只能包含 A-Z 和 2-7。"_s;
        QTest::newRow("non-Latin letter") << u"alice"_s << u"JBSWÄY3DP"_s << u"Base32 密钥只能包含 A-Z 和 2-7。"_s;
    }
    void manualEntryChecksInOrder()
    {
        QFETCH(QString, name);
        QFETCH(QString, secret);
        QFETCH(QString, error);
        HomeFixture f;
        // The page is built on the fixture's store alone, with no home screen.
        ManualEntryPage page(f.store);
        QSignalSpy closed(&page, &PageController::closeRequested);
        page.setName(name);
        page.setSecret(secret);
        // saveFlow() is awaited to its end, so error and saving are in their final state.
        awaitTask(page.saveFlow());
        QCOMPARE(page.error(), error);
        QVERIFY(page.hasError());
        QVERIFY(!page.saving());
        QCOMPARE(closed.count(), 0);
        QCOMPARE(page.name(), name); // inputs stay as typed
        // Nothing reached the store.
        QVERIFY(awaitTask(f.store.getAccounts()).isEmpty());
    }

    void manualEntryStoresTheAccount()
    {
        HomeFixture f;
        ManualEntryPage page(f.store);
        QSignalSpy closed(&page, &PageController::closeRequested);
        QSignalSpy saving(&page, &ManualEntryPage::savingChanged);
        // The page starts empty, so the first save fails the name check and never enters the
        // saving state, which the spy count below confirms.
        awaitTask(page.saveFlow()); // a rejected attempt first
        QVERIFY(page.hasError());

        // An empty issuer is stored as "自定义".
        page.setIssuer(QString());
        page.setName(QStringLiteral("  alice@example.com "));
        // The secret is normalised: lower case is raised, spaces are removed and "=" padding is
        // kept, giving "JBFHX9CSUMMI2IFV==".
        page.setSecret(QStringLiteral("jbsw y3dp ehpk3pxp=="));
        awaitTask(page.saveFlow());

        QVERIFY(!page.hasError());
        QCOMPARE(saving.count(), 2); // true while stored, then false again
        QCOMPARE(closed.count(), 1);
        // closeRequested carries a PageResult whose completed flag is true for a saved account.
        QVERIFY(closed.first().first().value<PageResult>().completed);
        const QList<Account> stored = awaitTask(f.store.getAccounts());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].name(), QStringLiteral("alice@example.com"));
        QCOMPARE(stored[0].issuer(), QStringLiteral("自定义"));
        QCOMPARE(stored[0].secret(), QStringLiteral("JBFHX9CSUMMI2IFV=="));
        // An unset algorithm, digit count and period are stored as SHA1, 6 and 30.
        QCOMPARE(stored[0].algorithm(), QStringLiteral("SHA1"));
        QCOMPARE(stored[0].digits(), 6);
        QCOMPARE(stored[0].period(), 30);
        // The account gets a new id of 36 characters.
        QCOMPARE(stored[0].id().size(), 36);
    }

    void addSheetLeadsToManualEntry()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        const int syncBefore = f.sync.requests;
        // The navigator calls this hook for each controller it shows; choosing ManualEntry on the
        // sheet leads on to the manual entry page.
        f.navigator.setOnShow([](QObject* controller) {
            if (auto* sheet = qobject_cast<AddAccountSheet*>(controller)) {
                sheet->choose(AddAccountSheet::ManualEntry);
            }
        });
        home.add();
        // The page opens asynchronously after the choice, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(f.navigator.topAs<ManualEntryPage>() != nullptr, 5000);
        QCOMPARE(f.navigator.shown(),
            (QList<const QMetaObject*> {&AddAccountSheet::staticMetaObject, &ManualEntryPage::staticMetaObject}));
        ManualEntryPage* page = f.navigator.topAs<ManualEntryPage>();
        page->setIssuer(QStringLiteral("GitHub"));
        page->setName(QStringLiteral("alice"));
        page->setSecret(QStringLiteral("JBFHX9CSUMMI2IFV"));
        // save() is the button path; it starts the save flow without returning it.
        page->save();
        QTRY_COMPARE_WITH_TIMEOUT(home.codes()->count(), 1, 5000);
        // After a successful save nothing is left on the navigator: the sheet and the page are
        // both closed.
        QCOMPARE(f.navigator.depth(), 0);
        // A saved account leads to a sync request.
        QTRY_VERIFY_WITH_TIMEOUT(f.sync.requests > syncBefore, 5000);
    }

    void cancelledSheetAndBackStartNothing()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        f.navigator.setOnShow([](QObject* controller) {
            if (auto* sheet = qobject_cast<AddAccountSheet*>(controller)) {
                // Cancelling the sheet ends addFlow: only the sheet was shown, with no dialog and
                // no file picker.
                sheet->cancel();
            }
        });
        awaitTask(home.addFlow());
        QCOMPARE(f.navigator.shown().size(), 1);
        QVERIFY(f.dialogs.calls().isEmpty());
        QVERIFY(f.files.opens().isEmpty());
    }

    void fileImportEndsInItsAlert()
    {
        HomeFixture f;
        f.seed({sampleAccounts().first()});
        HomeScreen& home = f.start();
        // A backup in the app's JSON form with two accounts: a1 matches the seeded account, b2 is
        // new.
        const QByteArray backup = QStringLiteral(
            "{\"format\":\"quillkey.accounts\",\"version\":1,\"exportedAt\":\"2026-03-01T08:05:09.042Z\",\"accounts\":["
            "{\"id\":\"a1\",\"name\":\"alice@example.com\",\"issuer\":\"github\",\"secret\":\"JBFHX9CSUMMI2IFV\","
            "\"algorithm\":\"SHA1\",\"digits\":6,\"period\":30},"
            "{\"id\":\"b2\",\"name\":\"dave\",\"issuer\":\"Dropbox\",\"secret\":\"GEZDGNBVGY3TQOJQ\","
            "\"algorithm\":\"SHA1\",\"digits\":6,\"period\":30}]}")
                                      .toUtf8();
        f.files.queueOpen(QStringLiteral("backup.json"), backup);

        // Started but not awaited: the flow runs until its first suspension, and by then
        // importing() is already true.
        auto flow = home.fileImportFlow();
        // While the import runs the add button is disabled and a second add does nothing.
        QVERIFY(home.importing());
        QVERIFY(!home.canAdd());
        home.add();
        QVERIFY(f.navigator.shown().isEmpty());
        awaitTask(std::move(flow));

        QVERIFY(!home.importing());
        // The duplicate a1 is skipped and counted; only b2 is added.
        QCOMPARE(f.dialogs.log(),
            QStringList {QStringLiteral("alert: 导入完成 | 已从 岚钥 JSON 导入 1 个账户，跳过 1 个重复账户。")});
        // A count of 2 is the seeded a1 plus b2.
        QTRY_COMPARE_WITH_TIMEOUT(home.codes()->count(), 2, 5000);
    }

    // The app hands in the importer that asks for a backup's password: the flow gives it the picked
    // bytes and shows what it ends in (nothing when the user left its page, the failure, the result).
    void aHandedInImporterGetsThePickedFile()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        QList<QByteArray> given;
        // The importer receives the picked bytes; its three replies in turn are no outcome, a
        // thrown FormatError and an empty outcome.
        home.setFileImporter([&given](QByteArray bytes) -> QCoro::Task<std::optional<FileImportOutcome>> {
            given.append(bytes);
            if (given.size() == 1) {
                // No outcome shows nothing, as when the user left the importer's page.
                co_return std::nullopt;
            }
            if (given.size() == 2) {
                // A thrown FormatError becomes the failure alert with its message.
                throw FormatError(QStringLiteral("备份密码不正确。"));
            }
            FileImportOutcome outcome;
            // An outcome with only a source label gives the completion alert with zero added and
            // zero skipped.
            outcome.sourceLabel = QStringLiteral("岚钥加密备份");
            co_return outcome;
        });
        for (const char* name : {"left.qkbackup", "wrong.qkbackup", "right.qkbackup"}) {
            // Each file's bytes are its own name, so the order in which the importer received them
            // can be checked.
            f.files.queueOpen(QString::fromLatin1(name), QByteArray(name));
            awaitTask(home.fileImportFlow());
            QVERIFY(!home.importing());
        }
        QCOMPARE(given, (QList<QByteArray> {"left.qkbackup", "wrong.qkbackup", "right.qkbackup"}));
        QCOMPARE(f.dialogs.log(),
            qsl({"alert: 导入失败 | 备份密码不正确。",
                "alert: 导入完成 | 已从 岚钥加密备份 导入 0 个账户，跳过 0 个重复账户。"}));
    }

    void cancelledFileDialogShowsNothing()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        // A picker that returns no file is a cancel: one open, no dialog, and importing() back to
        // false.
        f.files.queueOpen(std::nullopt);
        awaitTask(home.fileImportFlow());
        QCOMPARE(f.files.opens().size(), 1);
        QVERIFY(f.dialogs.calls().isEmpty());
        QVERIFY(!home.importing());
    }

    void googleGroupScannedFromTwoImages()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        QList<Account> group;
        // Twelve accounts, each secret built from ten copies of a different byte.
        for (int i = 0; i < 12; ++i) {
            group.append(account(QStringLiteral("g%1").arg(i), QStringLiteral("Issuer %1").arg(i),
                QStringLiteral("user%1").arg(i), Base32::encode(QByteArray(10, char('a' + i)))));
        }
        // buildBatches splits the twelve into exactly two migration codes, each rendered as its
        // own QR image below.
        const QList<MigrationCode> codes = GoogleMigration::buildBatches(group, f.clock.clock());
        QCOMPARE(codes.size(), 2);
        f.files.queueOpen(QStringLiteral("first.png"), png(QrCode::render(codes[0].link)));
        f.files.queueOpen(QStringLiteral("second.png"), png(QrCode::render(codes[1].link)));

        awaitTask(home.qrImageImportFlow());
        // The QR picker offers png, jpg, jpeg and webp.
        QCOMPARE(f.files.opens().first().extensions,
            (QStringList {
                QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")}));
        QCOMPARE(f.dialogs.log(),
            QStringList {QStringLiteral("alert: 扫码导入 | 已扫描 1 / 2 张 Google 迁移二维码，请继续。")});
        // After the first image nothing is stored: the group waits for its second code.
        QCOMPARE(f.storedNames(), QStringList());
        QCOMPARE(home.codes()->count(), 0);

        awaitTask(home.qrImageImportFlow());
        // Everything was added and nothing was unsupported: no second alert.
        QCOMPARE(f.dialogs.calls().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(home.codes()->count(), 12, 5000);
        // The accounts arrive in group order, from Issuer 0 to Issuer 11.
        QCOMPARE(home.codes()->accountAt(0).issuer(), QStringLiteral("Issuer 0"));
        QCOMPARE(home.codes()->accountAt(11).issuer(), QStringLiteral("Issuer 11"));
    }

    // The home file import: cancel, success, reader failures, and a screen gone while the dialog
    // was open (the file is still imported, nothing shown).
    void homeFileImport()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        const int syncBefore = f.sync.requests;
        // No file is queued, the cancel case: no alert and no sync request.
        awaitTask(home.fileImportFlow());
        QVERIFY(f.dialogs.calls().isEmpty());
        QCOMPARE(f.sync.requests, syncBefore);

        QSignalSpy reloaded(&home, &HomeScreen::accountsReloaded);
        // A one-line otpauth text file imports one account, shows the completion alert and asks
        // for one sync.
        f.files.queueOpen(QStringLiteral("codes.txt"), QByteArray("otpauth://totp/A:a?secret=JBSWY3DP\n"));
        awaitTask(home.fileImportFlow());
        QCOMPARE(f.dialogs.log(), qsl({"alert: 导入完成 | 已从 otpauth 文本 导入 1 个账户，跳过 0 个重复账户。"}));
        QTRY_COMPARE_WITH_TIMEOUT(home.codes()->count(), 1, 5000);
        QCOMPARE(f.sync.requests, syncBefore + 1);

        f.dialogs.clear();
        // A blank file and a file that is not valid UTF-8 each fail with their own alert.
        for (const QByteArray& bad : {QByteArray(" \n"), QByteArray("\xFF\xFE")}) {
            f.files.queueOpen(QStringLiteral("bad.txt"), bad);
            awaitTask(home.fileImportFlow());
        }
        QCOMPARE(f.dialogs.log(),
            qsl({"alert: 导入失败 | 所选文件为空。", "alert: 导入失败 | 文本不是有效的 UTF-8 编码。"}));
        // The failed imports do not reload, so the reload count stays at 1.
        QCOMPARE(reloaded.count(), 1); // one import, one reload

        f.dialogs.clear();
        f.files.queueOpen(QStringLiteral("codes.txt"), QByteArray("otpauth://totp/B:b?secret=JBSWY3DP"));
        auto task = home.fileImportFlow();
        // The screen is destroyed while the flow is suspended; the flow still stores B/b and asks
        // for a sync, but shows no alert.
        f.home.reset();
        awaitTask(std::move(task));
        QVERIFY(f.dialogs.calls().isEmpty());
        QCOMPARE(f.storedNames(), qsl({"A/a", "B/b"}));
        QCOMPARE(f.sync.requests, syncBefore + 2);
    }

    // The import limits hold for the app's file import as for the command line: nothing is stored.
    void fileImportLimits()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        QByteArray many;
        // i runs from 0 to 10000 inclusive, giving 10001 lines, one over the 10000 limit, so the
        // whole file is refused and nothing is stored.
        for (int i = 0; i <= 10000; ++i) {
            many += "otpauth://totp/I:n" + QByteArray::number(i) + "?secret=JBSWY3DP\n";
        }
        f.files.queueOpen(QStringLiteral("many.txt"), many);
        awaitTask(home.fileImportFlow());
        QCOMPARE(f.dialogs.log(), qsl({"alert: 导入失败 | 账户过多：一次最多导入 10000 个账户。"}));
        QCOMPARE(f.storedNames(), QStringList());
        QVERIFY(!home.importing());
    }

    // One write for the whole file: when it fails nothing of the file is stored and the failure
    // is shown.
    void failedImportStoresNothing()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        // failWrite(1) makes a secure write fail; the file's two accounts go in one write, so
        // neither is stored and the store's message is shown.
        f.secureStore.failWrite(1);
        f.files.queueOpen(QStringLiteral("codes.txt"),
            QByteArray("otpauth://totp/A:a?secret=JBSWY3DP\notpauth://totp/B:b?secret=JBSWY3DP\n"));
        awaitTask(home.fileImportFlow());
        QCOMPARE(f.dialogs.log(), QStringList {QStringLiteral("alert: 导入失败 | ") + kWriteFailed});
        QCOMPARE(f.storedNames(), QStringList());
        QVERIFY(!home.importing());
    }

    void qrImageOfStandardCode()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        const int syncBefore = f.sync.requests;
        // A standard otpauth code rendered as a PNG QR image by qrPng.
        const QByteArray image
            = qrPng(QStringLiteral("otpauth://totp/GitHub:alice?secret=JBFHX9CSUMMI2IFV&issuer=GitHub"));
        // The same image twice: the second import finds a duplicate, so only one GitHub/alice is
        // stored, yet each import requests a sync (syncBefore + 2) and neither shows an alert; the
        // .jpg name shows the content is read from the bytes.
        for (int round = 0; round < 2; ++round) {
            f.files.queueOpen(QStringLiteral("code.jpg"), image); // a PNG under another name
            awaitTask(home.qrImageImportFlow());
        }
        QVERIFY(f.dialogs.calls().isEmpty());
        QCOMPARE(f.storedNames(), qsl({"GitHub/alice"}));
        QCOMPARE(f.sync.requests, syncBefore + 2);
        QCOMPARE(f.files.opens()[0].extensions, qsl({"png", "jpg", "jpeg", "webp"}));

        // Nothing is queued for the third call, so it ends as a cancel without any dialog.
        awaitTask(home.qrImageImportFlow()); // cancelled
        QVERIFY(f.dialogs.calls().isEmpty());
    }

    void qrImageFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // Bytes that are not an image at all.
        QTest::newRow("text named .png") << QByteArray("not an image") << u"所选文件不是受支持的图片格式。"_s;
        QImage blank(300, 300, QImage::Format_RGB32);
        blank.fill(Qt::white);
        // A white 300×300 image decodes but holds no QR code.
        QTest::newRow("no code") << png(blank) << u"没有在所选图片中识别到二维码。"_s;
        QTest::newRow("web address") << qrPng(QStringLiteral("https://example.com/"))
                                     << u"所选图片里的二维码不是支持的验证码格式。"_s;
        QTest::newRow("upper-case scheme") << qrPng(QStringLiteral("OTPAUTH://totp/a?secret=JBSWY3DP"))
                                           << u"所选图片里的二维码不是支持的验证码格式。"_s;
        // An hotp link is read but refused as not TOTP.
        QTest::newRow("hotp") << qrPng(QStringLiteral("otpauth://hotp/a?secret=JBSWY3DP&counter=1"))
                              << u"仅支持 TOTP 账户。"_s;
        // A migration link whose data parameter cannot be decoded.
        QTest::newRow("bad migration data") << qrPng(QStringLiteral("otpauth-migration://offline?data=%%%"))
                                            << u"Google 迁移数据编码无效，请重新导出二维码。"_s;
        // Only the header of a PNG announcing 60,000 × 60,000 pixels: refused before decoding.
        QTest::newRow("oversized PNG") << QByteArray::fromHex("89504e470d0a1a0a0000000d494844520000ea600000ea60"
                                                              "080600000000000000")
                                       << u"图片尺寸过大，无法读取。"_s;
    }
    void qrImageFailures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        HomeFixture f;
        HomeScreen& home = f.start();
        const int syncBefore = f.sync.requests;
        // The file name is image.png for every row, so only the bytes decide the failure.
        f.files.queueOpen(QStringLiteral("image.png"), bytes);
        awaitTask(home.qrImageImportFlow());
        QCOMPARE(f.dialogs.log(), QStringList {QStringLiteral("alert: 导入失败 | ") + message});
        QCOMPARE(f.storedNames(), QStringList());
        // A failed scan neither stores anything nor requests a sync.
        QCOMPARE(f.sync.requests, syncBefore);
        QVERIFY(!home.importing());

        // The scanned-text step refuses an empty text the same way.
        if (message == u"所选图片里的二维码不是支持的验证码格式。") {
            // Only for the unsupported-format rows: importScannedCode with an empty text throws
            // FormatError directly.
            QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(home.importScannedCode(QString())));
        }
    }

    void qrImportStopsWhenScreenIsGone()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        f.files.queueOpen(QStringLiteral("code.png"), QByteArray("not an image"));
        // This file would give a failure alert, but the screen is gone before the flow resumes, so
        // no alert appears.
        auto task = home.qrImageImportFlow();
        f.home.reset(); // closed while the file dialog was open
        awaitTask(std::move(task));
        QVERIFY(f.dialogs.calls().isEmpty());
    }

    void googleGroupOfTwo()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        const int syncBefore = f.sync.requests;
        // A migration link for group 77 at index 0 of 2, carrying accounts a and b.
        f.files.queueOpen(QStringLiteral("1.png"), qrPng(migrationLink(77, 0, 2, {{"a", 2}, {"b", 2}})));
        awaitTask(home.qrImageImportFlow());
        QCOMPARE(f.dialogs.log(), qsl({"alert: 扫码导入 | 已扫描 1 / 2 张 Google 迁移二维码，请继续。"}));
        QCOMPARE(f.storedNames(), QStringList());

        QSignalSpy reloaded(&home, &HomeScreen::accountsReloaded);
        f.files.queueOpen(QStringLiteral("2.png"), qrPng(migrationLink(77, 1, 2, {{"c", 2}})));
        awaitTask(home.qrImageImportFlow());
        QCOMPARE(f.dialogs.calls().size(), 1); // all added, nothing unsupported: no alert
        // Completion stores the whole group in index order under the issuer "Group", with one sync
        // and no further alert.
        QCOMPARE(f.storedNames(), qsl({"Group/a", "Group/b", "Group/c"}));
        QCOMPARE(f.sync.requests, syncBefore + 1);
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 5000);
        // Once the group is imported the collector is emptied: no open group id and no received
        // codes.
        QVERIFY(!home.collector().groupId());
        QCOMPARE(home.collector().receivedCount(), 0);

        // A group of one imports at once.
        f.files.queueOpen(QStringLiteral("3.png"), qrPng(migrationLink(78, 0, 1, {{"d", 2}})));
        // A group of size 1 is complete with its first code and is imported at once, again without
        // an alert.
        awaitTask(home.qrImageImportFlow());
        QCOMPARE(f.dialogs.calls().size(), 1);
        QCOMPARE(f.storedNames(), qsl({"Group/a", "Group/b", "Group/c", "Group/d"}));
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 2, 5000);
        QCoreApplication::processEvents(); // one more turn: nothing else was queued
        QCOMPARE(reloaded.count(), 2); // one reload per import
    }

    void googleGroupOutOfOrder()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        // Indices 0 and 2 arrive first; a repeat of index 2 is shown again but not counted twice,
        // staying at 2 / 3.
        awaitTask(home.importScannedCode(migrationLink(5, 0, 3, {{"zero", 2}})));
        awaitTask(home.importScannedCode(migrationLink(5, 2, 3, {{"two", 2}})));
        awaitTask(home.importScannedCode(migrationLink(5, 2, 3, {{"two", 2}}))); // the same code again
        QCOMPARE(f.dialogs.log(),
            qsl({"alert: 扫码导入 | 已扫描 1 / 3 张 Google 迁移二维码，请继续。",
                "alert: 扫码导入 | 已扫描 2 / 3 张 Google 迁移二维码，请继续。",
                "alert: 扫码导入 | 已扫描 2 / 3 张 Google 迁移二维码，请继续。"}));
        // Index 1 completes the group, and the accounts are stored by index, not by arrival order.
        awaitTask(home.importScannedCode(migrationLink(5, 1, 3, {{"one", 2}})));
        QCOMPARE(f.storedNames(), qsl({"Group/zero", "Group/one", "Group/two"}));
    }

    void googleGroupRules()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        // Opens group 9 with the first of its two codes.
        awaitTask(home.importScannedCode(migrationLink(9, 0, 2, {{"first", 2}})));

        // Another group is refused and the open one kept.
        try {
            // A code from group 10 while group 9 is open throws FormatError and is not kept.
            awaitTask(home.importScannedCode(migrationLink(10, 0, 2, {{"other", 2}})));
            QFAIL("a code of another group was accepted");
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), QStringLiteral("请先完成当前这一组 Google 迁移二维码的扫描。"));
        }
        // groupId() and receivedCount() show group 9 untouched by the refused code.
        QCOMPARE(home.collector().groupId(), std::optional<qint64>(9));
        QCOMPARE(home.collector().receivedCount(), 1);

        // A standard code in between is imported at once and leaves the group alone.
        awaitTask(home.importScannedCode(QStringLiteral("otpauth://totp/S:standard?secret=JBSWY3DP")));
        // The standard code is stored at once and does not count toward the open group.
        QCOMPARE(f.storedNames(), qsl({"S/standard"}));
        QCOMPARE(home.collector().receivedCount(), 1);

        // The second code of group 9 completes it; the earlier standard account stays first in
        // storedNames(), and the only alert is still the progress alert from the first code.
        awaitTask(home.importScannedCode(migrationLink(9, 1, 2, {{"second", 2}})));
        QCOMPARE(f.storedNames(), qsl({"S/standard", "Group/first", "Group/second"}));
        QCOMPARE(f.dialogs.calls().size(), 1);
    }

    void googleGroupMissingIndex()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        awaitTask(home.importScannedCode(migrationLink(3, 0, 2, {{"zero", 2}})));
        try {
            // Index 5 does not fit a group of 2; the group now counts two received codes yet
            // throws FormatError as incomplete and stores nothing.
            awaitTask(home.importScannedCode(migrationLink(3, 5, 2, {{"five", 2}})));
            QFAIL("an incomplete group was imported");
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), QStringLiteral("Google 迁移二维码批次不完整。"));
        }
        QCOMPARE(f.storedNames(), QStringList());
        QCOMPARE(home.collector().receivedCount(), 2); // the scan was kept
        // The real index 1 completes the group; only zero and one are stored, and the out-of-range
        // scan adds no account.
        awaitTask(home.importScannedCode(migrationLink(3, 1, 2, {{"one", 2}})));
        QCOMPARE(f.storedNames(), qsl({"Group/zero", "Group/one"}));
    }

    void googleGroupWithUnsupportedAndDuplicates()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        // Code 0 carries a and an entry named hotp that the final alert counts as unsupported.
        awaitTask(home.importScannedCode(migrationLink(4, 0, 2, {{"a", 2}, {"hotp", 1}})));
        awaitTask(home.importScannedCode(migrationLink(4, 0, 2, {{"a", 2}, {"hotp", 1}}))); // counted once
        // Code 1 repeats the account of code 0: a duplicate within the same import.
        awaitTask(home.importScannedCode(migrationLink(4, 1, 2, {{"a", 2}, {"b", 2}})));
        // From a, a repeated, b and hotp: 2 added, 1 duplicate skipped within the same import, 1
        // unsupported.
        QCOMPARE(f.dialogs.log().last(),
            QStringLiteral("alert: 导入完成 | 已导入 2 个账户，跳过 1 个重复账户，另有 1 个不支持的非 TOTP 条目。"));
        // The unsupported count is reset once the group is imported.
        QCOMPARE(home.collector().unsupportedTotal(), 0);

        // The same group once more: everything is a duplicate.
        f.dialogs.clear();
        // Group 4 again, as a group of one with only a: a duplicate of the stored account, and the
        // alert drops the unsupported clause when there is none.
        awaitTask(home.importScannedCode(migrationLink(4, 0, 1, {{"a", 2}})));
        QCOMPARE(f.dialogs.log(), qsl({"alert: 导入完成 | 已导入 0 个账户，跳过 1 个重复账户。"}));
    }

    void googleGroupScreenGoneDuringImport()
    {
        HomeFixture f;
        HomeScreen& home = f.start();
        const int syncBefore = f.sync.requests;
        // Index 0 of group 6 gives the progress alert, so the alert count is 1 from here on.
        awaitTask(home.importScannedCode(migrationLink(6, 0, 2, {{"hotp", 1}})));
        // The screen (and its collector) goes away while the accounts are being stored.
        auto task = home.importScannedCode(migrationLink(6, 1, 2, {{"b", 2}}));
        // The screen and its collector are destroyed while the import is suspended; the flow still
        // stores b and asks for a sync, but shows nothing more.
        f.home.reset();
        awaitTask(std::move(task));
        QCOMPARE(f.storedNames(), qsl({"Group/b"}));
        QCOMPARE(f.dialogs.calls().size(), 1);
        QCOMPARE(f.sync.requests, syncBefore + 1);
    }

    // Many notices in one turn of the event loop cost one reload.
    void storeNoticesAreCoalesced()
    {
        HomeFixture f;
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        QSignalSpy reloaded(&home, &HomeScreen::accountsReloaded);
        // Three notices emitted in a row, without a return to the event loop, must lead to a
        // single reload.
        for (int i = 0; i < 3; ++i) {
            Q_EMIT f.store.changed();
        }
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 5000);
        QCoreApplication::processEvents(); // one more turn: nothing else was queued
        QCOMPARE(reloaded.count(), 1);
        // The reload keeps all three seeded rows.
        QCOMPARE(home.codes()->count(), 3);
    }

    void failedDeleteIsShown()
    {
        HomeFixture f;
        f.seed(sampleAccounts());
        HomeScreen& home = f.start();
        // A failing write makes the delete fail after both confirmations.
        f.secureStore.failWrite(1);
        f.dialogs.queueActionSheet(0);
        f.dialogs.queueConfirm(true);
        awaitTask(home.moreActionsFlow(home.codes()->accountAt(0)));
        // The third dialog is the failure alert titled "删除失败" with the store's message.
        QCOMPARE(f.dialogs.calls().size(), 3);
        QCOMPARE(f.dialogs.calls()[2].kind, FakeDialogs::Kind::Alert);
        QCOMPARE(f.dialogs.calls()[2].title, QStringLiteral("删除失败"));
        QCOMPARE(f.dialogs.calls()[2].message, kWriteFailed);
        // All three accounts remain in the store and in the list.
        QCOMPARE(f.storedNames().size(), 3);
        QCOMPARE(home.codes()->count(), 3);
    }

    void failedSaveIsShown()
    {
        HomeFixture f;
        ManualEntryPage page(f.store);
        QSignalSpy closed(&page, &PageController::closeRequested);
        (void)awaitTask(f.store.getAccounts());
        // The save's write fails, so the page shows the store's message, stays open and keeps the
        // input.
        f.secureStore.failWrite(1);
        page.setName(QStringLiteral("alice"));
        page.setSecret(QStringLiteral("JBSWY3DP"));
        awaitTask(page.saveFlow());
        QCOMPARE(page.error(), kWriteFailed);
        QVERIFY(page.hasError());
        QVERIFY(!page.saving());
        QCOMPARE(closed.count(), 0);
        QCOMPARE(page.name(), QStringLiteral("alice"));

        // save() runs the same flow for the button.
        f.secureStore.failWrite(1);
        // save() does not return its task, so the wait is on saving() turning false.
        page.save();
        QTRY_VERIFY_WITH_TIMEOUT(!page.saving(), 5000);
        QCOMPARE(page.error(), kWriteFailed);
    }

    // A vault that cannot be read shows why, with a retry, instead of loading forever; a reload
    // that fails later replaces the list the same way.
    void failedReloadShowsTheMessageAndARetry()
    {
        HomeFixture f;
        // The first read of the secure store fails, so start() ends in LoadFailed with the read
        // error and with loading() false.
        f.secureStore.failRead(1);
        HomeScreen& home = f.start();
        QCOMPARE(home.content(), HomeScreen::LoadFailed);
        QCOMPARE(home.loadError(), QStringLiteral("安全存储读取失败（测试）"));
        QVERIFY(!home.loading());

        QSignalSpy reloaded(&home, &HomeScreen::accountsReloaded);
        // retryLoad() switches to Loading at once, then reloads; the vault is readable now and
        // empty.
        home.retryLoad();
        QCOMPARE(home.content(), HomeScreen::Loading);
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 1, 5000);
        QCOMPARE(home.content(), HomeScreen::EmptyVault);
        QCOMPARE(home.loadError(), QString());

        // After start: the stored account list turns unreadable, and the next reload says so.
        awaitTask(f.store.update([](Json& document) { document["accounts_list_v1"] = 5; }));
        // The expected message is taken from the store's own failure when reading the corrupted
        // list, so its wording is not fixed here.
        QString expected;
        try {
            (void)awaitTask(f.store.getAccounts());
        } catch (const std::exception& e) {
            expected = errorText(e);
        }
        QVERIFY(!expected.isEmpty());
        // The update's change notice triggers a reload that fails the same way and replaces the
        // list with LoadFailed.
        QTRY_COMPARE_WITH_TIMEOUT(home.content(), HomeScreen::LoadFailed, 5000);
        QCOMPARE(home.loadError(), expected);

        // The retry fails the same way until the list is mended; the mend itself reloads.
        home.retryLoad();
        // A retry while the list is still bad ends in LoadFailed again.
        QTRY_COMPARE_WITH_TIMEOUT(home.content(), HomeScreen::LoadFailed, 5000);
        // Writing an empty list text back mends the store; its change notice reloads without a
        // retry and gives EmptyVault.
        awaitTask(f.store.update([](Json& document) { document["accounts_list_v1"] = "[]"; }));
        QTRY_COMPARE_WITH_TIMEOUT(home.content(), HomeScreen::EmptyVault, 5000);
    }
};

// Generates main(), which creates the application object and runs every private slot of TestHome
// in order.
QTEST_MAIN(TestHome)
#include "tst_home.moc"
