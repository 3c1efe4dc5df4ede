#include "otpauth_uri.h"

#include "core/base32.h"
#include "core/errors.h"
#include "core/uuid.h"
#include "strict_text.h"
#include "uri.h"

namespace quillkey::OtpauthUri {

namespace {

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Escapes every byte of the UTF-8 form that `keep` does not accept; a space may become "+".
template<typename Keep> QString percentEncode(const QString& text, Keep keep, bool spaceAsPlus)
{
    // Each escaped byte becomes "%" and two upper-case hex digits, high nibble first, so a space
    // with spaceAsPlus off gives "%20".
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    // The UTF-8 size is exact when nothing is escaped; each escaped byte adds two more characters.
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (keep(c)) {
            out.append(QLatin1Char(c));
        } else if (c == ' ' && spaceAsPlus) {
            out.append(u'+');
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.append(u'%');
            out.append(QLatin1Char(kHex[byte >> 4]));
            out.append(QLatin1Char(kHex[byte & 0x0F]));
        }
    }
    return out;
}

QString encodeLabel(const QString& label)
{
    // An RFC 3986 path segment: unreserved, sub-delimiters, ":" and "@" stay. A "/" is escaped too,
    // so that a name holding one comes back whole instead of being cut at it.
    return percentEncode(
        label,
        [](char c) {
            return isUnreserved(c) || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*'
                || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@';
        },
        false);
}

QString encodeFormValue(const QString& value)
{
    return percentEncode(
        value,
        [](char c) {
            // Unlike the label set, "+" is not kept, so a literal plus becomes "%2B" and stays
            // apart from the "+" that stands for a space.
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                || c == '_' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
        },
        true);
}

} // namespace

Account parse(const QString& text)
{
    const Uri uri = Uri::parse(text.trimmed());
    if (uri.scheme() != u"otpauth") {
        throw FormatError(QStringLiteral("二维码协议无效。"));
    }
    if (uri.host() != u"totp") {
        throw FormatError(QStringLiteral("仅支持 TOTP 账户。"));
    }

    QString segment;
    // Only the first non-empty segment is the label; any later segments are ignored.
    for (const QString& candidate : uri.pathSegments()) {
        if (!candidate.isEmpty()) {
            segment = candidate;
            break;
        }
    }
    if (segment.isEmpty()) {
        throw FormatError(QStringLiteral("账户标签无效。"));
    }
    // Labels arrive encoded once more by some generators, so the segment is decoded a second time.
    const QString label = Uri::decodeComponent(segment);

    QString issuer;
    QString name;
    // Only the first colon splits, so "A:B:C" gives issuer "A" and name "B:C". Without a colon,
    // the whole decoded label is the name, untrimmed.
    if (const qsizetype colon = label.indexOf(u':'); colon >= 0) {
        issuer = label.left(colon).trimmed();
        name = label.mid(colon + 1).trimmed();
    } else {
        name = label;
    }

    const auto& query = uri.queryParameters();
    // A non-blank issuer parameter overrides the issuer taken from the label.
    if (const auto it = query.constFind(QStringLiteral("issuer")); it != query.cend() && !it->trimmed().isEmpty()) {
        issuer = it->trimmed();
    }

    const auto secretParam = query.constFind(QStringLiteral("secret"));
    // A missing secret and one that normalizeSecret turns away both give "not found". A present
    // but non-Base32 secret gets its own message.
    const auto secret
        = Base32::normalizeSecret(secretParam == query.cend() ? std::nullopt : std::optional<QString>(*secretParam));
    if (!secret) {
        throw FormatError(QStringLiteral("未找到密钥。"));
    }
    if (!Base32::isValidSecret(*secret)) {
        throw FormatError(QStringLiteral("密钥必须是有效的 Base32 文本。"));
    }

    const auto algorithmParam = query.constFind(QStringLiteral("algorithm"));
    // The algorithm defaults to SHA1 and is only upper-cased here, so "sha256" becomes "SHA256".
    const QString algorithm = algorithmParam == query.cend() ? QStringLiteral("SHA1") : algorithmParam->toUpper();

    const auto integerParam = [&query](const QString& key, int fallback) {
        const auto it = query.constFind(key);
        if (it == query.cend()) {
            return fallback;
        }
        // An absent value, or one that parseDecimalInteger rejects, gives the default rather than
        // failing the URI.
        return parseDecimalInteger(*it).value_or(fallback);
    };
    const int digits = integerParam(QStringLiteral("digits"), Account::kDefaultDigits);
    const int period = integerParam(QStringLiteral("period"), Account::kDefaultPeriod);

    // A blank name or issuer becomes "Unknown". Every call makes a new id, so parsing the same URI
    // twice gives two ids.
    return Account(newUuid(), name.isEmpty() ? QStringLiteral("Unknown") : name,
        issuer.isEmpty() ? QStringLiteral("Unknown") : issuer, *secret, algorithm, digits, period);
}

QString build(const Account& account)
{
    // With an issuer, the label is "issuer:name" and the issuer is also written as a parameter.
    // Without one, the label is the bare name and there is no issuer parameter.
    const QString label = account.issuer().isEmpty() ? account.name() : account.issuer() + u':' + account.name();
    QStringList parameters;
    parameters.append(
        QStringLiteral("secret=") + encodeFormValue(Base32::normalizeSecret(account.secret()).value_or(QString())));
    if (!account.issuer().isEmpty()) {
        parameters.append(QStringLiteral("issuer=") + encodeFormValue(account.issuer()));
    }
    parameters.append(QStringLiteral("algorithm=") + encodeFormValue(account.algorithm().toUpper()));
    // digits and period are decimal numbers and need no escaping.
    parameters.append(QStringLiteral("digits=") + QString::number(account.digits()));
    parameters.append(QStringLiteral("period=") + QString::number(account.period()));
    return QStringLiteral("otpauth://totp/") + encodeLabel(label) + u'?' + parameters.join(u'&');
}

} // namespace quillkey::OtpauthUri
