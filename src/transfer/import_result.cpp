#include "import_result.h"

namespace quillkey {

Json importResultToJson(const ImportResult& result)
{
    Json accounts = Json::array();
    for (const Account& account : result.accounts) {
        accounts.push_back(account.toJson());
    }
    Json object = Json::object();
    object["sourceLabel"] = toStd(result.sourceLabel);
    object["unsupportedCount"] = result.unsupportedCount;
    object["accounts"] = std::move(accounts);
    return object;
}

void writeImportResultJson(const ImportResult& result, const std::function<void(QByteArrayView)>& write)
{
    const ImportResult head {result.sourceLabel, {}, result.unsupportedCount};
    QByteArray text = dumpJson(importResultToJson(head), 2);
    if (result.accounts.isEmpty()) {
        write(text);
        return;
    }
    // The head ends with "[]" and the closing brace; the accounts go between the brackets, each
    // indented by two levels (a JSON string never holds a raw line break).
    static const QByteArray emptyList = QByteArrayLiteral("[]\n}");
    Q_ASSERT(text.endsWith(emptyList));
    text.chop(emptyList.size());
    write(text);
    write("[\n");
    for (qsizetype i = 0; i < result.accounts.size(); ++i) {
        QByteArray account = dumpJson(result.accounts[i].toJson(), 2);
        account.replace('\n', "\n    ");
        write("    ");
        write(account);
        write(i + 1 < result.accounts.size() ? ",\n" : "\n");
    }
    write("  ]\n}");
}

QByteArray importResultJsonText(const ImportResult& result)
{
    QByteArray text;
    writeImportResultJson(result, [&text](QByteArrayView part) { text += part; });
    return text;
}

} // namespace quillkey
