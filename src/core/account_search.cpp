#include "account_search.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <memory>
#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace quillkey {

namespace {

// Characters whose other readings are common enough in names of services, banks and places that a
// search must accept them too; ICU's reading of each is kept as well (it comes first).
// clang-format off
struct Polyphone
{
    char16_t character;
    const char* readings;
};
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

// ICU's Han-Latin transliterator: built once per thread (building it reads a large rule set, and an
// ICU transliterator must not be used by two threads at once).
icu::Transliterator* hanLatin()
{
    thread_local const std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance(icu::UnicodeString(u"Han-Latin"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            made.reset();
        }
        return made;
    }();
    return transliterator.get();
}

QString transliterate(const QString& text)
{
    icu::Transliterator* transliterator = hanLatin();
    if (transliterator == nullptr) {
        return {};
    }
    icu::UnicodeString buffer(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    transliterator->transliterate(buffer);
    return QString::fromUtf16(buffer.getBuffer(), buffer.length());
}

void addUnique(QByteArrayList& list, const QByteArray& reading, bool first = false)
{
    if (reading.isEmpty() || list.contains(reading)) {
        return;
    }
    if (first) {
        list.prepend(reading);
    } else {
        list.append(reading);
    }
}

// "lǜ" → "lv" and "lu"; "yún" → "yun". Empty unless one syllable of Latin letters remains.
QByteArrayList tonelessForms(const QString& syllable)
{
    QByteArray plain;
    bool umlaut = false;
    const QString decomposed = syllable.normalized(QString::NormalizationForm_D);
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) {
            umlaut = umlaut || c.unicode() == 0x0308;
            continue;
        }
        const QChar lower = c.toLower();
        if (lower.unicode() < u'a' || lower.unicode() > u'z') {
            return {};
        }
        plain.append(static_cast<char>(lower.unicode()));
    }
    if (plain.isEmpty()) {
        return {};
    }
    if (!umlaut) {
        return {plain};
    }
    // Keyboards have no ü: pinyin input methods and people type v for it; some type u.
    QByteArray withV = plain;
    withV.replace('u', 'v');
    return {withV, plain};
}

QByteArrayList polyphoneReadings(char32_t character)
{
    for (const Polyphone& entry : kPolyphones) {
        if (entry.character == character) {
            QByteArrayList readings = QByteArray(entry.readings).split(' ');
            const QByteArrayList given = readings;
            for (const QByteArray& reading : given) {
                if (reading.contains('v')) {
                    addUnique(readings, QByteArray(reading).replace('v', 'u'));
                }
            }
            return readings;
        }
    }
    return {};
}

} // namespace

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

bool SearchText::needsPinyin(const QString& text)
{
    const QList<uint> points = text.toUcs4();
    return std::any_of(points.cbegin(), points.cend(), [](uint point) { return isHan(point); });
}

SearchText::SearchText(const QString& text)
    : m_lower(text.toLower())
{
    if (!needsPinyin(text)) {
        return;
    }
    const QList<uint> points = text.toUcs4();
    m_units.reserve(static_cast<size_t>(points.size()));
    for (const uint point : points) {
        if (QChar::isSpace(point)) {
            continue;
        }
        Unit unit;
        unit.lower = QChar::toLower(static_cast<char32_t>(point));
        if (isHan(point)) {
            unit.readings = AccountSearch::pinyin(point);
        }
        m_units.push_back(std::move(unit));
    }

    // A character can read differently within a word (重庆 is chong qing, 重 alone zhong): ICU's
    // reading of each run of Chinese characters goes first, when it gives one syllable per character.
    size_t start = 0;
    while (start < m_units.size()) {
        if (m_units[start].readings.isEmpty()) {
            ++start;
            continue;
        }
        size_t end = start;
        QString run;
        while (end < m_units.size() && !m_units[end].readings.isEmpty()) {
            const char32_t c = m_units[end].lower;
            run += QString::fromUcs4(&c, 1);
            ++end;
        }
        if (end - start >= 2) {
            const QStringList syllables = transliterate(run).split(u' ', Qt::SkipEmptyParts);
            if (static_cast<size_t>(syllables.size()) == end - start) {
                for (size_t i = start; i < end; ++i) {
                    const QByteArrayList forms = tonelessForms(syllables.at(static_cast<qsizetype>(i - start)));
                    for (auto form = forms.crbegin(); form != forms.crend(); ++form) {
                        addUnique(m_units[i].readings, *form, true);
                    }
                }
            }
        }
        start = end;
    }
}

bool SearchText::matches(const SearchQuery& query) const
{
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
    if (current.lower == query[position] && spellsFrom(unit + 1, position + 1, query, dead)) {
        return true;
    }
    for (const QByteArray& reading : current.readings) {
        const size_t length = static_cast<size_t>(reading.size());
        size_t same = 0;
        while (same < length && position + same < query.size()
            && static_cast<char32_t>(static_cast<unsigned char>(reading.at(static_cast<qsizetype>(same))))
                == query[position + same]) {
            ++same;
        }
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
        if (length > 2 && same >= 2 && reading.at(1) == 'h' && spellsFrom(unit + 1, position + 2, query, dead)) {
            return true;
        }
    }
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
    if (!isHan(character)) {
        return {};
    }
    // The readings of a character never change: each is looked up once per thread.
    thread_local QHash<char32_t, QByteArrayList> known;
    const auto found = known.constFind(character);
    if (found != known.constEnd()) {
        return *found;
    }
    QByteArrayList readings;
    for (const QByteArray& form : tonelessForms(transliterate(QString::fromUcs4(&character, 1)).trimmed())) {
        addUnique(readings, form);
    }
    for (const QByteArray& other : polyphoneReadings(character)) {
        addUnique(readings, other);
    }
    known.insert(character, readings);
    return readings;
}

} // namespace AccountSearch

} // namespace quillkey
