#pragma once

#include "account.h"

#include <QByteArrayList>
#include <QString>
#include <QVarLengthArray>

#include <string>
#include <vector>

namespace quillkey {

// A search as typed, prepared once per keystroke: trimmed and in lower case.
class SearchQuery
{
public:
    SearchQuery() = default;
    explicit SearchQuery(const QString& typed);

    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }
    // The trimmed, lower-case text that issuer and name must contain.
    [[nodiscard]] const QString& text() const { return m_text; }
    // The same without white space, as code points, for the pinyin pass.
    [[nodiscard]] const std::u32string& compact() const { return m_compact; }

private:
    QString m_text;
    std::u32string m_compact;
};

// One text (an issuer or a name) made ready for searching, once, when the list is loaded: its
// lower-case form and, when it holds Chinese characters, their pinyin. A query matches when the text
// in lower case contains it; failing that, when it spells a run of the text's characters with, for
// each Chinese character, the character itself, its full pinyin or its initial ("aly", "aliyun",
// "aliy", "alyun" all spell 阿里云). White space is ignored in that second pass, and Latin letters,
// digits and signs stand for themselves.
class SearchText
{
public:
    SearchText() = default;
    explicit SearchText(const QString& text);

    [[nodiscard]] bool matches(const SearchQuery& query) const;
    [[nodiscard]] bool hasPinyin() const { return !m_units.empty(); }

private:
    struct Unit
    {
        char32_t lower = 0;
        // Toneless pinyin readings of a Chinese character (ASCII, "v" for ü); empty otherwise.
        QByteArrayList readings;
    };

    [[nodiscard]] bool spells(const std::u32string& query) const;
    [[nodiscard]] bool spellsFrom(
        size_t unit, size_t position, const std::u32string& query, QVarLengthArray<bool, 1024>& dead) const;

    QString m_lower;
    // Per code point, white space left out; empty when the text has no Chinese character.
    std::vector<Unit> m_units;
};

// What the home screen and `list --search` look at in an account: its issuer and its name.
class AccountSearchKey
{
public:
    AccountSearchKey() = default;
    explicit AccountSearchKey(const Account& account);
    AccountSearchKey(SearchText issuer, SearchText name);

    [[nodiscard]] bool matches(const SearchQuery& query) const
    {
        return query.isEmpty() || m_issuer.matches(query) || m_name.matches(query);
    }

private:
    SearchText m_issuer;
    SearchText m_name;
};

namespace AccountSearch {

// One account against one typed search; for callers that search once (a list made per keystroke
// keeps AccountSearchKeys instead).
[[nodiscard]] bool matches(const Account& account, const QString& typed);

// The toneless pinyin readings of one character: its reading on its own (a table generated from
// ICU's Han-Latin transliteration, U+3400 to U+9FFF), then the other common readings of polyphonic
// characters (行 xing and hang, 重 zhong and chong); "lu" beside "lv" for ü. Empty for a character
// that is not Chinese or outside the table.
[[nodiscard]] QByteArrayList pinyin(char32_t character);

} // namespace AccountSearch

} // namespace quillkey
