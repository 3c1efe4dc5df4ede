/*
 * Reads and writes the program's own JSON account backup. read only picks which list fits the
 * top-level shape: an array, the "accounts" member, or a lone account object that goes straight to
 * readElement. The lists themselves come from file.json, and the jsonReading table names
 * readElement as their per-element reader. readCandidate builds each Account either from an
 * otpauth link or from loose members with defaults. write wraps the accounts in a tagged object
 * with a UTC timestamp.
 */
#include "quillkey_json.h"

#include "core/base32.h"
#include "core/errors.h"
#include "core/uuid.h"
#include "json_members.h"
#include "otpauth_uri.h"

#include <QDateTime>
#include <QTimeZone>

#include <array>

namespace quillkey::QuillkeyJson {

namespace {

// True only for a member of that name whose value is an array; an "accounts" holding anything else
// does not count.
bool hasArray(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_array();
}

// Any one of these names makes an object a candidate, whatever its value; readCandidate may still
// reject it.
bool looksLikeAccount(const Json& object)
{
    for (const char* key : {"secret", "key", "otpauthUri", "otpAuthUri", "uri"}) {
        if (object.contains(key)) {
            return true;
        }
    }
    return false;
}

std::optional<Account> readCandidate(const Json& candidate)
{
    using JsonMembers::firstText;
    if (const auto uri = firstText(candidate, {"otpauthUri", "otpAuthUri", "uri"});
        uri && uri->startsWith(u"otpauth://")) {
        return OtpauthUri::parse(*uri);
    }

    // The secret is taken as written apart from case and spaces; a tab or line break around it stays.
    std::optional<QString> rawSecret;
    // The first string under "secret", then "key", that is not blank after trimming is kept; e.g.
    // {"secret": "  ", "key": "JBSW"} takes "key".
    for (const char* key : {"secret", "key"}) {
        const auto it = candidate.find(key);
        if (it != candidate.end() && it->is_string()) {
            const QString value = fromStd(it->get_ref<const std::string&>());
            if (!value.trimmed().isEmpty()) {
                rawSecret = value;
                break;
            }
        }
    }
    const auto secret = Base32::normalizeSecret(rawSecret);
    const auto name = firstText(candidate, {"name", "account", "label"});
    // Without a normalized secret and a name the object yields nothing, and readElement drops it
    // with no error.
    if (!secret || !name) {
        return std::nullopt;
    }
    const auto id = firstText(candidate, {"id"});
    // A missing id gets a fresh UUID and a missing issuer becomes "未知". The algorithm defaults to
    // SHA1 and is upper-cased ("sha256" becomes "SHA256"). digits and period fall back to the
    // Account defaults.
    return Account(id ? *id : newUuid(), *name,
        firstText(candidate, {"issuer", "provider"}).value_or(QStringLiteral("未知")), *secret,
        firstText(candidate, {"algorithm"}).value_or(QStringLiteral("SHA1")).toUpper(),
        JsonMembers::integerOr(candidate, "digits", Account::kDefaultDigits),
        JsonMembers::integerOr(candidate, "period", Account::kDefaultPeriod));
}

// Candidates that are not objects are skipped without a count.
void readElement(const Json& candidate, ImportResult& into)
{
    if (!candidate.is_object()) {
        return;
    }
    if (auto account = readCandidate(candidate)) {
        into.accounts.append(std::move(*account));
    }
}

// The empty name stands for the top-level list itself, as opposed to the "accounts" member.
const char kTopList[] = "";
const char kAccountsList[] = "accounts";

// Every member a candidate is read from; the same members of the top-level object make it a
// candidate of its own.
constexpr std::array<const char*, 14> kCandidateMembers {"secret", "key", "otpauthUri", "otpAuthUri", "uri", "name",
    "account", "label", "id", "issuer", "provider", "algorithm", "digits", "period"};
// Both lists read the same candidate members and hand each element to readElement.
constexpr std::array<JsonListReading, 2> kLists {
    JsonListReading {kTopList, kCandidateMembers, readElement},
    JsonListReading {kAccountsList, kCandidateMembers, readElement},
};

} // namespace

const JsonReading jsonReading {kCandidateMembers, kLists};

bool detect(const BackupText& file)
{
    return file.json.has_value();
}

ImportResult read(const BackupText& file)
{
    // A top-level array comes first. An object with an "accounts" array is read from that list
    // only, so its own "secret" or "uri" members are then ignored.
    const Json& value = file.json->top();
    ImportResult result;
    if (value.is_array()) {
        result = file.json->list(kTopList);
    } else if (value.is_object() && hasArray(value, kAccountsList)) {
        result = file.json->list(kAccountsList);
    } else if (value.is_object() && looksLikeAccount(value)) {
        readElement(value, result);
    } else {
        throw FormatError(QStringLiteral("不支持该 JSON 结构。"));
    }
    result.sourceLabel = QStringLiteral("岚钥 JSON");
    // Candidates that failed readCandidate leave no trace, so a file of only unusable accounts
    // ends here.
    if (result.accounts.isEmpty()) {
        throw FormatError(QStringLiteral("文件中没有有效账户。"));
    }
    return result;
}

QString write(const QList<Account>& accounts, const Clock& clock)
{
    Json list = Json::array();
    for (const Account& account : accounts) {
        list.push_back(account.toJson());
    }
    // ISO 8601 in UTC with milliseconds; the clock has no finer resolution, so no microseconds follow.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock(), QTimeZone::utc());
    // The 'Z' is added by hand because the pattern prints no offset; e.g. 0 ms gives
    // "1970-01-01T00:00:00.000Z".
    const QString exportedAt = now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + u'Z';

    Json file = Json::object();
    file["format"] = kFormatTag;
    file["version"] = 1;
    file["exportedAt"] = toStd(exportedAt);
    file["accounts"] = std::move(list);
    return dumpJsonText(file, 2);
}

} // namespace quillkey::QuillkeyJson
