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

} // namespace quillkey
