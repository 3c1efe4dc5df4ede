/*
 * Builds, copies and serialises the immutable Account record. toJson writes all seven fields.
 * fromJson reads them back leniently through readText and readInteger, using the class defaults
 * for absent or null members. fromServerJson first requires a non-empty text id and secret, then
 * delegates to fromJson. duplicateKey and hasDefaultParameters compare normalised forms of the
 * fields rather than the raw text.
 */
#include "account.h"

#include "algorithm.h"
#include "errors.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillkey {

namespace {

// An absent or null member gives the fallback. A member of any other non-string type is a
// FormatError that names the key.
QString readText(const Json& object, const char* key, const QString& fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    if (!it->is_string()) {
        throw FormatError(QStringLiteral("账户字段 %1 应为文本。").arg(QLatin1String(key)));
    }
    return fromStd(it->get_ref<const std::string&>());
}

// JSON unsigned values are tested first, because a value above the int64 range would not fit
// get<int64_t>. 5000000000 clamps to INT_MAX and -5000000000 to INT_MIN. Booleans, strings and
// other types are a FormatError.
int readInteger(const Json& object, const char* key, int fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    if (it->is_number_integer()) {
        // Out-of-range integers are clamped rather than wrapped.
        if (it->is_number_unsigned()) {
            const auto value = it->get<std::uint64_t>();
            return value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                       : static_cast<int>(value);
        }
        const auto value = it->get<std::int64_t>();
        return static_cast<int>(
            std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    if (it->is_number_float()) {
        // Truncation goes toward zero, so 6.9 gives 6 and -2.7 gives -2. NaN falls back, and
        // infinities clamp to the int limits.
        const double value = std::trunc(it->get<double>());
        if (std::isnan(value)) {
            return fallback;
        }
        return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
            static_cast<double>(std::numeric_limits<int>::max())));
    }
    throw FormatError(QStringLiteral("账户字段 %1 应为数字。").arg(QLatin1String(key)));
}

} // namespace

Account::Account(QString id, QString name, QString issuer, QString secret, QString algorithm, int digits, int period)
    : m_id(std::move(id))
    , m_name(std::move(name))
    , m_issuer(std::move(issuer))
    , m_secret(std::move(secret))
    , m_algorithm(std::move(algorithm))
    , m_digits(digits)
    , m_period(period)
{ }

// All fields except the id are copied unchanged.
Account Account::withId(QString id) const
{
    Account copy = *this;
    copy.m_id = std::move(id);
    return copy;
}

Json Account::toJson() const
{
    Json object = Json::object();
    object["id"] = toStd(m_id);
    object["name"] = toStd(m_name);
    object["issuer"] = toStd(m_issuer);
    object["secret"] = toStd(m_secret);
    object["algorithm"] = toStd(m_algorithm);
    object["digits"] = m_digits;
    object["period"] = m_period;
    return object;
}

Account Account::fromJson(const Json& value)
{
    if (!value.is_object()) {
        throw FormatError(QStringLiteral("账户数据应为 JSON 对象。"));
    }
    // Absent members default to empty texts, "SHA1", 6 digits and a 30-second period. The numbers
    // are accepted as read, whatever their range.
    return Account(readText(value, "id", {}), readText(value, "name", {}), readText(value, "issuer", {}),
        readText(value, "secret", {}), readText(value, "algorithm", QStringLiteral("SHA1")),
        readInteger(value, "digits", kDefaultDigits), readInteger(value, "period", kDefaultPeriod));
}

Account Account::fromServerJson(const Json& value)
{
    // The id and secret must each be a JSON string that is not empty; a number id fails here, even
    // though fromJson would only reject it later.
    const auto nonEmptyText = [&value](const char* key) {
        const auto it = value.find(key);
        return it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
    };
    if (!value.is_object() || !nonEmptyText("id") || !nonEmptyText("secret")) {
        throw FormatError(QStringLiteral("Invalid account response"));
    }
    return fromJson(value);
}

QString Account::toJsonText() const
{
    return dumpJsonText(toJson());
}

// The id is left out, so the same account stored under two ids collides. All fields are trimmed,
// and issuer and name lower-cased while secret and algorithm are upper-cased: " GitHub" and
// "github" are equal here. Spaces inside the secret are kept.
QString Account::duplicateKey() const
{
    return QStringList {
        m_issuer.trimmed().toLower(),
        m_name.trimmed().toLower(),
        m_secret.trimmed().toUpper(),
        m_algorithm.trimmed().toUpper(),
        QString::number(m_digits),
        QString::number(m_period),
    }
        .join(u'|');
}

QString Account::algorithmDisplayName() const
{
    return quillkey::algorithmDisplayName(m_algorithm);
}

// The algorithm is compared trimmed and case-insensitively, so " sha1 " still counts as the
// default.
bool Account::hasDefaultParameters() const
{
    return m_algorithm.trimmed().toUpper() == u"SHA1" && m_digits == kDefaultDigits && m_period == kDefaultPeriod;
}

} // namespace quillkey
