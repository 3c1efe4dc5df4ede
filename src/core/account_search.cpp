/*
 * Decides whether a typed search matches an account's issuer or name. SearchQuery prepares the
 * typed text once, keeping a lower-case form with its spaces and a compact form without them.
 * SearchText first tries a plain substring match on its lower-case text. For text containing
 * Chinese characters it then tries to spell the query over a run of per-character units, each unit
 * holding the character and its pinyin readings. Readings come from the generated table, the
 * polyphone list, and u variants of any v spelling.
 */
#include "account_search.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <iterator>

namespace quillkey {

namespace {

#include "pinyin_table.inc"

// Characters whose other readings are common enough in names of services, banks and places that a
// search must accept them too; the table's reading of each is kept as well (it comes first).
// clang-format off
struct Polyphone
{
    char16_t character;
    const char* readings;
};
// Searched linearly by polyphoneReadings; a character's readings are split on single spaces, and
// the table reading is added before them in pinyin().
constexpr Polyphone kPolyphones[] = {
    {u'行', "xing hang"}, {u'重', "zhong chong"}, {u'长', "chang zhang"}, {u'厦', "xia sha"},
    {u'乐', "le yue"}, {u'会', "hui kuai"}, {u'还', "hai huan"}, {u'都', "du dou"},
    {u'传', "chuan zhuan"}, {u'单', "dan shan"}, {u'朝', "chao zhao"}, {u'调', "tiao diao"},
    {u'藏', "cang zang"}, {u'曾', "zeng ceng"}, {u'便', "bian pian"}, {u'差', "cha chai"},
    {u'大', "da dai"}, {u'校', "xiao jiao"}, {u'强', "qiang jiang"}, {u'参', "can shen"},
    {u'盛', "sheng cheng"}, {u'秘', "mi bi"}, {u'省', "sheng xing"}, {u'沈', "shen chen"},
    {u'解', "jie xie"}, {u'薄', "bo bao"}, {u'角', "jiao jue"}, {u'降', "jiang xiang"},
    {u'弹', "dan tan"}, {u'率', "lv shuai"}, {u'区', "qu ou"}, {u'仇', "chou qiu"},
    {u'查', "cha zha"}, {u'朴', "pu piao"}, {u'翟', "zhai di"}, {u'蔚', "wei yu"},
    {u'尉', "wei yu"}, {u'属', "shu zhu"}, {u'数', "shu shuo"}, {u'着', "zhe zhao zhuo"},
    {u'系', "xi ji"}, {u'种', "zhong"}, {u'只', "zhi"}, {u'干', "gan"},
    {u'几', "ji"}, {u'好', "hao"}, {u'中', "zhong"}, {u'为', "wei"},
    {u'应', "ying"}, {u'得', "de dei"}, {u'地', "di de"}, {u'的', "de di"},
    {u'了', "le liao"}, {u'车', "che ju"}, {u'度', "du duo"}, {u'给', "gei ji"},
    {u'没', "mei mo"}, {u'和', "he huo"}, {u'冲', "chong"}, {u'露', "lu lou"},
    {u'血', "xue xie"}, {u'石', "shi dan"}, {u'乘', "cheng sheng"}, {u'奇', "qi ji"},
    {u'莞', "guan wan"}, {u'番', "fan pan"}, {u'六', "liu lu"}, {u'蚌', "bang beng"},
};
// clang-format on

bool isHan(char32_t c)
{
    return QChar::script(c) == QChar::Script_Han;
}

// The character's reading on its own from the generated table ("lv" for ü), or nothing.
QByteArray tableReading(char32_t character)
{
    // A code point below the table's start or past its end gives no reading, and a zero entry
    // marks a character the table has no reading for.
    if (character < kPinyinFirst || character - kPinyinFirst >= std::size(kPinyinReadings)) {
        return {};
    }
    const unsigned short syllable = kPinyinReadings[character - kPinyinFirst];
    return syllable == 0 ? QByteArray() : QByteArray(kPinyinSyllables[syllable]);
}

void addUnique(QByteArrayList& list, const QByteArray& reading)
{
    if (!reading.isEmpty() && !list.contains(reading)) {
        list.append(reading);
    }
}

QByteArrayList polyphoneReadings(char32_t character)
{
    for (const Polyphone& entry : kPolyphones) {
        if (entry.character == character) {
            return QByteArray(entry.readings).split(' ');
        }
    }
    return {};
}

} // namespace

// The compact form drops white space inside the query too: "ali yun" keeps that text for the
// substring pass, but becomes "aliyun" for the pinyin pass.
SearchQuery::SearchQuery(const QString& typed)
    : m_text(typed.trimmed().toLower())
{
    const QList<uint> points = m_text.toUcs4();
    m_compact.reserve(static_cast<size_t>(points.size()));
    for (const uint point : points) {
        if (!QChar::isSpace(point)) {
            m_compact.push_back(static_cast<char32_t>(point));
        }
    }
}

SearchText::SearchText(const QString& text)
    : m_lower(text.toLower())
{
    const QList<uint> points = text.toUcs4();
    // A text without Chinese characters keeps m_units empty, so matches uses only the substring
    // pass.
    if (std::none_of(points.cbegin(), points.cend(), [](uint point) { return isHan(point); })) {
        return;
    }
    m_units.reserve(static_cast<size_t>(points.size()));
    for (const uint point : points) {
        if (QChar::isSpace(point)) {
            continue;
        }
        Unit unit;
        unit.lower = QChar::toLower(static_cast<char32_t>(point));
        if (isHan(point)) {
            // Non-Chinese units keep empty readings and can match only through their own
            // lower-case character.
            unit.readings = AccountSearch::pinyin(point);
        }
        m_units.push_back(std::move(unit));
    }
}

bool SearchText::matches(const SearchQuery& query) const
{
    // m_lower keeps the text's spaces and its original case folding, so "ali yun" matches a text
    // containing "Ali Yun" here.
    if (m_lower.contains(query.text())) {
        return true;
    }
    return !m_units.empty() && spells(query.compact());
}

bool SearchText::spells(const std::u32string& query) const
{
    if (query.empty()) {
        return true;
    }
    // A failed (unit, query position) pair is remembered: a text of n characters and a query of m
    // cost at most n × m steps, whichever unit the spelling starts from.
    QVarLengthArray<bool, 1024> dead(static_cast<qsizetype>(m_units.size() * (query.size() + 1)));
    std::fill(dead.begin(), dead.end(), false);
    for (size_t start = 0; start < m_units.size(); ++start) {
        if (spellsFrom(start, 0, query, dead)) {
            return true;
        }
    }
    return false;
}

bool SearchText::spellsFrom(
    size_t unit, size_t position, const std::u32string& query, QVarLengthArray<bool, 1024>& dead) const
{
    // The whole query is consumed, whatever units remain: a run of the text is enough, not the
    // whole text.
    if (position == query.size()) {
        return true;
    }
    if (unit == m_units.size()) {
        return false;
    }
    bool& known = dead[static_cast<qsizetype>(unit * (query.size() + 1) + position)];
    if (known) {
        return false;
    }
    const Unit& current = m_units[unit];
    // The literal path covers Latin letters, digits and the Chinese character typed as itself.
    if (current.lower == query[position] && spellsFrom(unit + 1, position + 1, query, dead)) {
        return true;
    }
    // For "aly" against 阿里云, "a" matches fully and moves to 里. There only 'l' of "li" matches
    // before 'y', so the initial-alone path moves to 云. There "y" matches one letter of "yun" and
    // ends the query, so the match succeeds.
    for (const QByteArray& reading : current.readings) {
        const size_t length = static_cast<size_t>(reading.size());
        size_t same = 0;
        // This counts how many leading letters of the reading agree with the query from this
        // position, stopping at the end of either.
        while (same < length && position + same < query.size()
            && static_cast<char32_t>(static_cast<unsigned char>(reading.at(static_cast<qsizetype>(same))))
                == query[position + same]) {
            ++same;
        }
        // Even the initial differs, so none of the paths below can use this reading.
        if (same == 0) {
            continue;
        }
        if (same == length) {
            if (spellsFrom(unit + 1, position + same, query, dead)) {
                return true;
            }
        } else if (position + same == query.size()) {
            // The query ends inside this syllable: "aliy" for 阿里云.
            return true;
        }
        // The initial alone, or zh/ch/sh as two letters.
        if (length > 1 && spellsFrom(unit + 1, position + 1, query, dead)) {
            return true;
        }
        // For "zhong" and the query "zhg…", same is 2 and the second letter is 'h', so "zh" is
        // consumed as the initial before moving to the next unit.
        if (length > 2 && same >= 2 && reading.at(1) == 'h' && spellsFrom(unit + 1, position + 2, query, dead)) {
            return true;
        }
    }
    // Only failures are remembered; a success returns at once, so a pair is never revisited after
    // it has failed.
    known = true;
    return false;
}

AccountSearchKey::AccountSearchKey(const Account& account)
    : m_issuer(account.issuer())
    , m_name(account.name())
{ }

AccountSearchKey::AccountSearchKey(SearchText issuer, SearchText name)
    : m_issuer(std::move(issuer))
    , m_name(std::move(name))
{ }

namespace AccountSearch {

bool matches(const Account& account, const QString& typed)
{
    return AccountSearchKey(account).matches(SearchQuery(typed));
}

QByteArrayList pinyin(char32_t character)
{
    // Non-Chinese characters get no readings, so they never enter the pinyin paths.
    if (!isHan(character)) {
        return {};
    }
    QByteArrayList readings;
    addUnique(readings, tableReading(character));
    for (const QByteArray& other : polyphoneReadings(character)) {
        addUnique(readings, other);
    }
    // Keyboards have no ü: pinyin input methods and people type v for it; some type u.
    const QByteArrayList given = readings;
    // This loops over a copy, because appending to readings while iterating over it would
    // invalidate the loop. For example, "lv" adds "lu", and a v-free reading adds nothing.
    for (const QByteArray& reading : given) {
        if (reading.contains('v')) {
            addUnique(readings, QByteArray(reading).replace('v', 'u'));
        }
    }
    return readings;
}

} // namespace AccountSearch

} // namespace quillkey
