/*
 * Checks AccountSearch, which matches an account's issuer or name against typed text. The text can
 * be the plain characters or pinyin typed as whole syllables, initials or a mix of both. The table
 * in matches_data lists issuer, name, search and the expected answer, and matches runs every row
 * twice, the second time with issuer and name swapped. readingsOfSingleCharacters checks the
 * readings that AccountSearch::pinyin gives for one character, and in what order. The last test
 * builds one AccountSearchKey and checks that it answers each search just as a one-off
 * AccountSearch::matches call does.
 */
#include "core/account_search.h"

#include <QTest>

using namespace quillkey;

class TestAccountSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each *_data slot fills a table, and QTest runs the slot of the same name without the suffix
    // once per row, with QFETCH reading that row's columns.
    void matches_data();
    void matches();
    void readingsOfSingleCharacters_data();
    void readingsOfSingleCharacters();
    void keyMadeOnceAnswersLikeAOneOffSearch();
};

void TestAccountSearch::matches_data()
{
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("found");

    // Reused across many rows; person is Latin text, so it never supplies a pinyin match, and the
    // Chinese rows depend on the issuer alone (or the name, after the swap).
    const QString aliyun = QStringLiteral("阿里云");
    const QString bank = QStringLiteral("中国银行");
    const QString mail = QStringLiteral("QQ邮箱");
    const QString person = QStringLiteral("alice@example.com");

    // The plain rule, unchanged: trimmed, lower-case text inside the issuer or the name.
    QTest::newRow("latin issuer, spaces and case")
        << QStringLiteral("github") << person << QStringLiteral("  GitHub ") << true;
    QTest::newRow("latin part of name") << QStringLiteral("GitHub") << person << QStringLiteral("EXAMPLE") << true;
    // Issuer and name are searched one at a time, not joined: "hub" ends the issuer and "alice"
    // starts the name, yet the whole text is not found.
    QTest::newRow("latin across issuer and name")
        << QStringLiteral("GitHub") << person << QStringLiteral("hubalice") << false;
    QTest::newRow("latin with inner space")
        << QStringLiteral("Google Cloud") << person << QStringLiteral("le cl") << true;
    // Inner white space in the search is kept in the plain rule, so "lecl" does not match the text
    // "le cl".
    QTest::newRow("latin inner space missing")
        << QStringLiteral("Google Cloud") << person << QStringLiteral("lecl") << false;
    QTest::newRow("chinese characters") << aliyun << person << QStringLiteral("阿里") << true;
    QTest::newRow("other chinese characters") << aliyun << person << QStringLiteral("腾讯") << false;

    // Pinyin: initials, full syllables, a mix of both, the last syllable begun.
    QTest::newRow("aliyun initials") << aliyun << person << QStringLiteral("aly") << true;
    QTest::newRow("aliyun full") << aliyun << person << QStringLiteral("aliyun") << true;
    QTest::newRow("aliyun upper case") << aliyun << person << QStringLiteral("ALIYUN") << true;
    QTest::newRow("aliyun syllables with spaces") << aliyun << person << QStringLiteral("a li yun") << true;
    QTest::newRow("aliyun last syllable begun") << aliyun << person << QStringLiteral("aliy") << true;
    // Syllables may be typed one way for some characters and the other way for the rest: a (阿), l
    // for 里, then the full yun.
    QTest::newRow("aliyun initials then full") << aliyun << person << QStringLiteral("alyun") << true;
    // A match may begin at any character, here 里, but only at the start of its syllable, as the
    // "inside a syllable" row shows.
    QTest::newRow("aliyun from the middle") << aliyun << person << QStringLiteral("liyun") << true;
    QTest::newRow("aliyun character then pinyin") << aliyun << person << QStringLiteral("阿ly") << true;
    // The readings must come in the characters' order; y before l is refused.
    QTest::newRow("aliyun wrong order") << aliyun << person << QStringLiteral("ayl") << false;
    // A begun syllable must be a prefix of a real reading: "yum" is not a prefix of "yun".
    QTest::newRow("aliyun wrong final") << aliyun << person << QStringLiteral("aliyum") << false;
    QTest::newRow("aliyun inside a syllable") << aliyun << person << QStringLiteral("iyun") << false;
    // Every letter typed must be used; one letter past the last syllable fails the whole search.
    QTest::newRow("aliyun too long") << aliyun << person << QStringLiteral("aliyunx") << false;

    // 行 reads xing on its own and hang in 银行: both are accepted.
    QTest::newRow("bank initials") << bank << person << QStringLiteral("zgyh") << true;
    QTest::newRow("bank yinhang") << bank << person << QStringLiteral("yinhang") << true;
    QTest::newRow("bank yh") << bank << person << QStringLiteral("yh") << true;
    QTest::newRow("bank yinxing") << bank << person << QStringLiteral("yinxing") << true;
    // The initial may be the two letters zh as well as z, so both zgyh and zhgyh match.
    QTest::newRow("bank zh as initial") << bank << person << QStringLiteral("zhgyh") << true;
    QTest::newRow("bank zhongguo") << bank << person << QStringLiteral("zhongguo") << true;
    // Only the listed readings of 行 count; "heng" is not one of them.
    QTest::newRow("bank no such reading") << bank << person << QStringLiteral("yinheng") << false;
    // 重 reads zhong on its own and chong in 重庆: both are accepted.
    QTest::newRow("chongqing") << QStringLiteral("重庆银行") << person << QStringLiteral("chongqing") << true;
    QTest::newRow("zhongqing") << QStringLiteral("重庆银行") << person << QStringLiteral("zhongqing") << true;
    QTest::newRow("cqyh") << QStringLiteral("重庆银行") << person << QStringLiteral("cqyh") << true;
    QTest::newRow("chong alone") << QStringLiteral("重") << person << QStringLiteral("chong") << true;
    // 厦 is matched by xia, its reading in 厦门.
    QTest::newRow("xiamen") << QStringLiteral("厦门航空") << person << QStringLiteral("xiamenhangkong") << true;
    QTest::newRow("changsha") << QStringLiteral("长沙") << person << QStringLiteral("changsha") << true;
    // ü may be typed as v or as u, so 绿 matches both lv and lu.
    QTest::newRow("lv for ü") << QStringLiteral("绿洲") << person << QStringLiteral("lvzhou") << true;
    QTest::newRow("lu for ü") << QStringLiteral("绿洲") << person << QStringLiteral("luzhou") << true;

    // Chinese mixed with Latin text, in issuer or name.
    QTest::newRow("mail initials") << mail << person << QStringLiteral("qqyx") << true;
    QTest::newRow("mail full") << mail << person << QStringLiteral("QQYouXiang") << true;
    QTest::newRow("mail characters") << mail << person << QStringLiteral("qq邮箱") << true;
    QTest::newRow("mail character and initial") << mail << person << QStringLiteral("邮x") << true;
    // Latin letters in the text have no initials to skip to: both Q's must be typed, so "qyy"
    // cannot reach 邮箱.
    QTest::newRow("mail latin skipped") << mail << person << QStringLiteral("qyy") << false;
    QTest::newRow("name in chinese") << QStringLiteral("Example") << QStringLiteral("张三 (工作)")
                                     << QStringLiteral("gz") << true;
    // Signs stand for themselves; only white space is passed over.
    QTest::newRow("name across a sign") << QStringLiteral("Example") << QStringLiteral("张三 (工作)")
                                        << QStringLiteral("zsgz") << false;
    QTest::newRow("name with its sign") << QStringLiteral("Example") << QStringLiteral("张三 (工作)")
                                        << QStringLiteral("zs(gz") << true;
    // The issuer holds no Chinese, and issuer and name are not searched as one text, so "ex zs"
    // spanning both fails.
    QTest::newRow("name, issuer has none")
        << QStringLiteral("Example") << QStringLiteral("张三") << QStringLiteral("ex zs") << false;
    // Only issuer and name are searched; the search text here is part of the secret given at
    // construction.
    QTest::newRow("secret is never searched") << aliyun << person << QStringLiteral("JBSWY3") << false;
}

void TestAccountSearch::matches()
{
    QFETCH(QString, issuer);
    QFETCH(QString, name);
    QFETCH(QString, search);
    QFETCH(bool, found);
    // The constructor takes id, name, issuer and secret in that order, matching its use in the
    // last test.
    const Account account(QStringLiteral("id"), name, issuer, QStringLiteral("JBSWY3DPEHPK3PXP"));
    QCOMPARE(AccountSearch::matches(account, search), found);
    // The same account with issuer and name swapped: a search looks at both alike.
    const Account swapped(QStringLiteral("id"), issuer, name, QStringLiteral("JBSWY3DPEHPK3PXP"));
    QCOMPARE(AccountSearch::matches(swapped, search), found);
}

void TestAccountSearch::readingsOfSingleCharacters_data()
{
    // The character is held as uint for the table column and turned back into char32_t before
    // pinyin is called.
    QTest::addColumn<uint>("character");
    QTest::addColumn<QByteArrayList>("readings");
    // The reading on its own first, then the other common ones.
    QTest::newRow("行") << uint(U'行') << QByteArrayList {"xing", "hang"};
    QTest::newRow("重") << uint(U'重') << QByteArrayList {"zhong", "chong"};
    QTest::newRow("长") << uint(U'长') << QByteArrayList {"zhang", "chang"};
    QTest::newRow("阿") << uint(U'阿') << QByteArrayList {"a"};
    QTest::newRow("绿") << uint(U'绿') << QByteArrayList {"lv", "lu"};
    // The row's name marks this as the last character the reading table covers; it must still give
    // its reading.
    QTest::newRow("last of the table") << uint(U'\u9fa5') << QByteArrayList {"yu"};
    // Rare characters beyond the table are found by the character itself only.
    QTest::newRow("outside the basic plane") << uint(U'𠀀') << QByteArrayList {};
    // Latin letters and kana are not Han characters and get no readings, so they are found only by
    // themselves.
    QTest::newRow("latin letter") << uint(U'a') << QByteArrayList {};
    QTest::newRow("kana") << uint(U'あ') << QByteArrayList {};
}

void TestAccountSearch::readingsOfSingleCharacters()
{
    QFETCH(uint, character);
    QFETCH(QByteArrayList, readings);
    // QByteArrayList equality compares order too, so the reading a character has on its own must
    // come first.
    QCOMPARE(AccountSearch::pinyin(static_cast<char32_t>(character)), readings);
}

void TestAccountSearch::keyMadeOnceAnswersLikeAOneOffSearch()
{
    const Account account(
        QStringLiteral("id"), QStringLiteral("李雷"), QStringLiteral("招商银行"), QStringLiteral("JBSWY3DPEHPK3PXP"));
    // The key is built once from the account and then queried repeatedly with SearchQuery values.
    const AccountSearchKey key(account);
    // Empty and blank searches match; "zsll" spans issuer (招商) and name (李雷), and "yhl" runs from
    // the issuer's end into the name, so both fail.
    const QStringList searches {QString(), QStringLiteral("   "), QStringLiteral("zsyh"), QStringLiteral("zhaoshang"),
        QStringLiteral("ll"), QStringLiteral("lilei"), QStringLiteral("招商"), QStringLiteral("zsll"),
        QStringLiteral("yhl")};
    const QList<bool> expected {true, true, true, true, true, true, true, false, false};
    // searches and expected are parallel lists of nine entries each; each search is checked
    // through the key and through the one-off call.
    for (qsizetype i = 0; i < searches.size(); ++i) {
        QCOMPARE(key.matches(SearchQuery(searches.at(i))), expected.at(i));
        QCOMPARE(AccountSearch::matches(account, searches.at(i)), expected.at(i));
    }
}

// QTEST_APPLESS_MAIN makes a main with no application object, enough for tests that need no event
// loop.
QTEST_APPLESS_MAIN(TestAccountSearch)
#include "tst_account_search.moc"
