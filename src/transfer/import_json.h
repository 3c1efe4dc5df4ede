#pragma once

#include "core/json.h"
#include "import_result.h"

#include <QByteArrayView>

#include <exception>
#include <map>
#include <span>
#include <string>

namespace quillkey {

// How a JSON import format reads a file, declared beside its reader. The file is read in one pass
// that keeps only what some format looks at: a backup with icons, notes and groups would otherwise
// be held whole as a JSON value, several times the file's size.
struct JsonListReading
{
    // The array whose elements are read one at a time, as a dotted path of member names from the
    // top-level value ("" is the top-level value itself, "db.entries" the "entries" of "db").
    const char* path;
    // The members of an element that the reader looks at ("name", "info.secret"). The others are
    // dropped before it sees the element; an object or array kept for its JSON type alone is empty.
    std::span<const char* const> elementMembers;
    // Reads one element into the list's result. A FormatError stops the reading of this list; it is
    // raised only when the format reads this list.
    void (*readElement)(const Json& element, ImportResult& into);
};

struct JsonReading
{
    // Members of the top-level object that detection or reading look at, as dotted paths. The
    // arrays of `lists` and the objects on their way are kept too (the lists themselves empty).
    std::span<const char* const> topMembers;
    std::span<const JsonListReading> lists;
};

// What the one pass over a JSON file gives the formats.
class ImportJson
{
public:
    // The top-level value with only the members that some format looks at; the lists read one
    // element at a time are empty arrays here.
    [[nodiscard]] const Json& top() const { return m_top; }
    // What the elements of the list at `path` gave, the last array there when it was repeated; its
    // reader's failure is thrown here. An empty result when the file has no array at that path.
    [[nodiscard]] ImportResult list(const char* path) const;

    // Parses JSON text (valid UTF-8) for the formats' readings. Throws FormatError with the
    // messages of the file import: nesting deeper than parseJson() takes, or
    // "JSON 文件 无效：第 L 行第 C 列有语法错误。" with the place of a syntax error.
    [[nodiscard]] static ImportJson read(QByteArrayView utf8, std::span<const JsonReading* const> readings);

private:
    friend class ImportJsonBuilder;

    struct List
    {
        ImportResult result;
        std::exception_ptr failure;
    };

    Json m_top;
    std::map<std::string, List, std::less<>> m_lists;
};

} // namespace quillkey
