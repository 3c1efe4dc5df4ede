#include "import_json.h"

#include "core/errors.h"

#include <QRegularExpression>

#include <memory>
#include <string_view>
#include <vector>

namespace quillkey {

namespace {

// What is kept of a value at one path: the members of an object by name, or for a list the
// schema of each element.
struct SchemaNode
{
    std::map<std::string, std::unique_ptr<SchemaNode>, std::less<>> members;
    const JsonListReading* list = nullptr;
    std::unique_ptr<SchemaNode> element;
};

SchemaNode& nodeAt(SchemaNode& root, std::string_view path)
{
    SchemaNode* node = &root;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string_view name = path.substr(0, dot);
        auto it = node->members.find(name);
        if (it == node->members.end()) {
            it = node->members.emplace(std::string(name), std::make_unique<SchemaNode>()).first;
        }
        node = it->second.get();
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return *node;
}

void buildSchema(SchemaNode& top, std::span<const JsonReading* const> readings)
{
    for (const JsonReading* reading : readings) {
        for (const char* path : reading->topMembers) {
            (void)nodeAt(top, path);
        }
        for (const JsonListReading& list : reading->lists) {
            SchemaNode& node = nodeAt(top, list.path);
            Q_ASSERT(!node.list);
            node.list = &list;
            node.element = std::make_unique<SchemaNode>();
            for (const char* path : list.elementMembers) {
                (void)nodeAt(*node.element, path);
            }
        }
    }
}

// The parser's own failures are English and name its internals; the user gets the place.
FormatError fileError(const std::string& what)
{
    static const QRegularExpression position(QStringLiteral("line (\\d+), column (\\d+)"));
    const QRegularExpressionMatch match = position.match(QString::fromStdString(what));
    if (match.hasMatch()) {
        return FormatError(
            QStringLiteral("JSON 文件 无效：第 %1 行第 %2 列有语法错误。").arg(match.captured(1), match.captured(2)));
    }
    return FormatError(QStringLiteral("JSON 文件 无效。"));
}

} // namespace

// Builds the kept part of the file from the parser's events, one nesting level per frame. Values
// that no format looks at are skipped as they stream by; the elements of a list are built one at
// a time, handed to the list's reader and dropped.
class ImportJsonBuilder final : public nlohmann::json_sax<Json>
{
public:
    ImportJsonBuilder(const SchemaNode& top, ImportJson& out)
        : m_topSchema(top)
        , m_out(out)
    { }

    [[nodiscard]] const std::string& error() const { return m_error; }

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool value) override { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
    bool string(string_t& value) override { return scalar(Json(std::move(value))); }
    bool binary(binary_t& value) override { return scalar(Json(std::move(value))); }
    bool start_object(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        Frame& frame = m_stack.back();
        if (frame.container) {
            const auto it = frame.node->members.find(name);
            frame.next = it == frame.node->members.end() ? nullptr : it->second.get();
            if (frame.next) {
                frame.key = std::move(name);
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        m_error = error.what();
        return false;
    }

private:
    struct ElementOf
    {
        ImportJson::List* list = nullptr;
        const JsonListReading* reading = nullptr;
    };

    struct Frame
    {
        // The object whose kept members go here; none when the members are dropped (and for
        // arrays, which are kept empty unless they are lists).
        Json* container = nullptr;
        const SchemaNode* node = nullptr;
        // Schema and name of the member whose value comes next.
        const SchemaNode* next = nullptr;
        std::string key;
        // A list: each element is built on its own.
        const SchemaNode* listNode = nullptr;
        ImportJson::List* list = nullptr;
        // This value is an element of a list, read when it ends.
        ElementOf elementOf;
    };

    struct Place
    {
        Json* slot = nullptr;
        const SchemaNode* node = nullptr;
        ElementOf elementOf;
    };

    // Where the value that starts now is kept, or no slot when it is dropped.
    Place place()
    {
        if (m_stack.empty()) {
            return {&m_out.m_top, &m_topSchema, {}};
        }
        Frame& parent = m_stack.back();
        if (parent.list) {
            if (parent.list->failure) {
                return {};
            }
            m_element = Json();
            return {&m_element, parent.listNode->element.get(), {parent.list, parent.listNode->list}};
        }
        if (!parent.container || !parent.next) {
            return {};
        }
        return {&(*parent.container)[parent.key], parent.next, {}};
    }

    bool scalar(Json&& value)
    {
        const Place where = place();
        if (where.slot) {
            *where.slot = std::move(value);
            finish(where.elementOf);
        }
        return true;
    }

    bool open(bool array)
    {
        const Place where = place();
        Frame frame;
        if (where.slot) {
            *where.slot = array ? Json::array() : Json::object();
            frame.elementOf = where.elementOf;
            if (array && where.node->list) {
                // A repeated member counts with its last value, as in a parsed document.
                ImportJson::List& list = m_out.m_lists[where.node->list->path];
                list = {};
                frame.list = &list;
                frame.listNode = where.node;
            } else if (!array && !where.node->members.empty()) {
                frame.container = where.slot;
                frame.node = where.node;
            }
        }
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool close()
    {
        const ElementOf elementOf = m_stack.back().elementOf;
        m_stack.pop_back();
        finish(elementOf);
        return true;
    }

    void finish(const ElementOf& elementOf)
    {
        if (!elementOf.list) {
            return;
        }
        try {
            elementOf.reading->readElement(m_element, elementOf.list->result);
        } catch (...) {
            elementOf.list->failure = std::current_exception();
        }
        m_element = Json();
    }

    const SchemaNode& m_topSchema;
    ImportJson& m_out;
    std::vector<Frame> m_stack;
    Json m_element;
    std::string m_error;
};

ImportResult ImportJson::list(const char* path) const
{
    const auto it = m_lists.find(std::string_view(path));
    if (it == m_lists.end()) {
        return {};
    }
    if (it->second.failure) {
        std::rethrow_exception(it->second.failure);
    }
    return it->second.result;
}

ImportJson ImportJson::read(QByteArrayView utf8, std::span<const JsonReading* const> readings)
{
    checkJsonDepth(utf8);
    SchemaNode top;
    buildSchema(top, readings);
    ImportJson json;
    ImportJsonBuilder builder(top, json);
    if (!Json::sax_parse(utf8.begin(), utf8.end(), &builder) || !builder.error().empty()) {
        throw fileError(builder.error());
    }
    return json;
}

} // namespace quillkey
