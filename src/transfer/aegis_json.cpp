/*
 * Reads and writes Aegis-style account files. detect() accepts a JSON object whose "entries" array
 * sits at the top level or inside a "db" object. read() hands the chosen list to the generic JSON
 * list reader, which calls readEntry for each element using only the members named in
 * kEntryMembers. write() produces a version 1 file containing only TOTP entries.
 */
#include "aegis_json.h"

#include "core/base32.h"
#include "core/errors.h"
#include "core/uuid.h"
#include "json_members.h"

#include <array>

namespace quillkey::AegisJson {

namespace {

// A text member: none when absent or null; any other type fails the file.
std::optional<QString> textMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // A null member counts as absent, so it takes the caller's default.
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw FormatError(QStringLiteral("Aegis 条目的 %1 字段类型无效：应为文本，实为 %2。")
                              .arg(QLatin1String(key), QLatin1String(it->type_name())));
    }
    return fromStd(it->get_ref<const std::string&>());
}

bool hasEntries(const Json& object)
{
    const auto it = object.find("entries");
    // An "entries" member that is not an array does not count, so detect() then looks under "db".
    return it != object.end() && it->is_array();
}

void readEntry(const Json& entry, ImportResult& into)
{
    // Elements that are not objects are dropped without being counted as unsupported.
    if (!entry.is_object()) {
        return;
    }
    // A missing type counts as TOTP, and the check ignores case, so "TOTP" is read while "hotp" is
    // counted as unsupported.
    const QString type = textMember(entry, "type").value_or(QStringLiteral("totp"));
    if (type.toLower() != u"totp") {
        ++into.unsupportedCount;
        return;
    }
    const auto info = entry.find("info");
    // A TOTP entry without an info object, without a secret or with a blank name is dropped
    // without being counted.
    if (info == entry.end() || !info->is_object()) {
        return;
    }
    const auto secret = Base32::normalizeSecret(textMember(*info, "secret"));
    const QString name = textMember(entry, "name").value_or(QString()).trimmed();
    if (!secret || name.isEmpty()) {
        return;
    }
    const QString uuid = textMember(entry, "uuid").value_or(QString()).trimmed();
    const QString issuer = textMember(entry, "issuer").value_or(QString()).trimmed();
    const QString algorithm = textMember(*info, "algo").value_or(QStringLiteral("SHA1")).toUpper();
    // An empty uuid gets a fresh one and an empty issuer gets a fixed placeholder. A missing algo
    // becomes SHA1, and digits and period fall back to the Account defaults.
    into.accounts.append(
        Account(uuid.isEmpty() ? newUuid() : uuid, name, issuer.isEmpty() ? QStringLiteral("未知") : issuer, *secret,
            algorithm, JsonMembers::integerOr(*info, "digits", Account::kDefaultDigits),
            JsonMembers::integerOr(*info, "period", Account::kDefaultPeriod)));
}

const char kEntries[] = "entries";
// A dotted path into the "db" object, written the same way as "info.secret" in the member list.
const char kDbEntries[] = "db.entries";

// What an entry's reader looks at; icons, notes and groups are dropped as the file is parsed.
constexpr std::array<const char*, 8> kEntryMembers {
    "type", "uuid", "name", "issuer", "info.secret", "info.algo", "info.digits", "info.period"};
constexpr std::array<JsonListReading, 2> kLists {
    JsonListReading {kEntries, kEntryMembers, readEntry},
    JsonListReading {kDbEntries, kEntryMembers, readEntry},
};

} // namespace

const JsonReading jsonReading {{}, kLists};

bool detect(const BackupText& file)
{
    if (!file.json || !file.json->top().is_object()) {
        return false;
    }
    const Json& top = file.json->top();
    if (hasEntries(top)) {
        return true;
    }
    const auto db = top.find("db");
    return db != top.end() && db->is_object() && hasEntries(*db);
}

ImportResult read(const BackupText& file)
{
    // When both lists exist, the top-level entries win and db.entries is ignored.
    ImportResult result = file.json->list(hasEntries(file.json->top()) ? kEntries : kDbEntries);
    result.sourceLabel = QStringLiteral("Aegis JSON");
    // A file made only of unsupported or dropped entries fails as a whole, even though its
    // unsupported entries were counted.
    if (result.accounts.isEmpty()) {
        throw FormatError(QStringLiteral("Aegis 文件中没有受支持的 TOTP 条目。"));
    }
    return result;
}

QString write(const QList<Account>& accounts)
{
    Json entries = Json::array();
    for (const Account& account : accounts) {
        Json info = Json::object();
        info["secret"] = toStd(account.secret());
        info["algo"] = toStd(account.algorithm().toUpper());
        info["digits"] = account.digits();
        info["period"] = account.period();

        Json entry = Json::object();
        entry["type"] = "totp";
        entry["uuid"] = toStd(account.id());
        entry["name"] = toStd(account.name());
        entry["issuer"] = toStd(account.issuer());
        // The icon member is written as null, since icons are not kept when reading.
        entry["icon"] = nullptr;
        entry["info"] = std::move(info);
        entries.push_back(std::move(entry));
    }
    Json file = Json::object();
    file["version"] = 1;
    file["entries"] = std::move(entries);
    return dumpJsonText(file, 2);
}

} // namespace quillkey::AegisJson
