#include "account_service.h"

#include "texts.h"

#include <cmath>
#include <limits>

namespace quillkey::cloud {

namespace {

std::string sealContext(const std::string& userId, const std::string& accountId)
{
    return "account\n" + userId + "\n" + accountId;
}

// Appends `text` as a JSON string exactly as Json(text).dump() writes it. Plain ASCII ids (the
// usual case) are copied as they are; anything else is left to the JSON library.
void appendJsonString(std::string& out, const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
            out += Json(text).dump();
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

// Reads an integer member; integral floating values (6.0) count, anything else does not.
std::optional<std::int64_t> integerMember(const Json& value)
{
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

// The record of the app's seven members in their order, or 400 with the member at fault.
Json recordFrom(const Json& body)
{
    if (!body.is_object()) {
        throw ApiError(400, texts::kAccountInvalid);
    }
    const std::string invalid = texts::kAccountInvalid;
    auto text = [&](const char* name, bool nonEmpty, std::size_t maxBytes) {
        const auto found = body.find(name);
        if (found == body.end() || !found->is_string()) {
            throw ApiError(400, invalid + "：" + name + " 必须是文本");
        }
        const auto& value = found->get_ref<const std::string&>();
        if (nonEmpty && value.empty()) {
            throw ApiError(400, invalid + "：" + name + " 不能为空");
        }
        if (value.size() > maxBytes) {
            throw ApiError(400, std::string(texts::kAccountTooLarge) + "：" + name);
        }
        return value;
    };
    auto integer = [&](const char* name) {
        const auto found = body.find(name);
        const auto value = found == body.end() ? std::nullopt : integerMember(*found);
        if (!value || *value < std::numeric_limits<std::int32_t>::min()
            || *value > std::numeric_limits<std::int32_t>::max()) {
            throw ApiError(400, invalid + "：" + name + " 必须是整数");
        }
        return *value;
    };
    Json record = Json::object();
    record["id"] = text("id", true, 256);
    // A dot segment cannot be addressed in DELETE /api/accounts/{id}: clients resolve it away.
    if (record["id"] == "." || record["id"] == "..") {
        throw ApiError(400, invalid + "：id 不能是 . 或 ..");
    }
    record["name"] = text("name", false, 1024);
    record["issuer"] = text("issuer", false, 1024);
    record["secret"] = text("secret", true, 1024);
    record["algorithm"] = text("algorithm", false, 64);
    record["digits"] = integer("digits");
    record["period"] = integer("period");
    return record;
}

} // namespace

AccountService::AccountService(const ServiceContext& context)
    : m_context(context)
    , m_authoriser(context)
    , m_opened(context.key)
{ }

Reply AccountService::list(const RequestContext& request)
{
    TokenRecord session;
    const auto accounts = m_authoriser.readAuthorised(
        request, m_context.clock.now(), [&](StoreTransaction& tx, const TokenRecord& found) {
            session = found;
            return tx.listAccounts(found.user.id);
        });
    // Each record was sealed as its JSON members after "id", written by upsert(); the list is
    // put together as text rather than parsed and written again.
    std::string context = sealContext(session.user.id, {});
    const auto contextPrefix = context.size();
    std::string list;
    list.reserve(2 + accounts.size() * 256);
    list += '[';
    for (const auto& account : accounts) {
        if (list.size() > 1) {
            list += ',';
        }
        list += "{\"id\":";
        appendJsonString(list, account.id);
        list += ',';
        context.resize(contextPrefix);
        context += account.id;
        m_opened.appendOpened(list, account.sealed, context);
        list += '}';
    }
    list += ']';
    Reply reply;
    reply.text = std::move(list);
    return reply;
}

Reply AccountService::upsert(const Json& body, const RequestContext& request)
{
    const auto now = m_context.clock.now();
    const auto session = m_authoriser.authorised(request, now);
    const auto record = recordFrom(body);
    const auto size = static_cast<std::int64_t>(record.dump().size());
    if (size > static_cast<std::int64_t>(m_context.limits.maxRecordBytes)) {
        throw ApiError(400, texts::kAccountTooLarge);
    }
    const auto& id = record["id"].get_ref<const std::string&>();
    // Sealed: the record's JSON text after its "id" member, without the braces.
    Json fields = record;
    fields.erase("id");
    const auto fieldsText = fields.dump();
    const auto sealed = m_context.key.seal(
        std::string_view(fieldsText).substr(1, fieldsText.size() - 2), sealContext(session.user.id, id));

    const auto& limits = m_context.limits;
    const auto refusal = m_context.store.write([&](StoreTransaction& tx) -> std::optional<std::string> {
        const auto usage = tx.accountUsage(session.user.id, id);
        if (!usage.existingSize && usage.count >= limits.maxAccounts) {
            return "云端最多保存 " + std::to_string(limits.maxAccounts) + " 个账号，已达上限";
        }
        if (usage.storedBytes - usage.existingSize.value_or(0) + size
            > static_cast<std::int64_t>(limits.maxStoredBytes)) {
            return std::string(texts::kAccountStoreFull);
        }
        tx.putAccount(session.user.id, id, usage.lastPosition + 1, sealed, size, now);
        return std::nullopt;
    });
    if (refusal) {
        // The same record can never fit: a conflict, so the app stops retrying on its own.
        throw ApiError(409, *refusal);
    }
    return jsonReply(record);
}

Reply AccountService::remove(const std::string& id, const RequestContext& request)
{
    const auto session = m_authoriser.authorised(request, m_context.clock.now());
    const auto removed
        = m_context.store.write([&](StoreTransaction& tx) { return tx.removeAccount(session.user.id, id); });
    if (!removed) {
        throw ApiError(404, texts::kAccountMissing);
    }
    return Reply {204, std::nullopt, 0, {}};
}

} // namespace quillkey::cloud
