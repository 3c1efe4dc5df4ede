/*
 * Builds JSON requests for the service, sends them through sendHttp with the endpoint's address
 * and limits, and turns answers into JSON objects, texts or ApiError values. An operation calls
 * postJson or getWithToken and then checkedObject, which reads the body before judging the status
 * and hands a status of 400 or more to errorFromAnswer. answerText is the separate path for text
 * bodies and picks a decoder from Content-Type. A client keeps only its endpoint and its optional
 * canceller.
 */
#include "cloud/cloud_api_client.h"

#include "cloud/answer_fields.h"

#include <QStringDecoder>

#include <array>

namespace quillkey {

CloudApiClient::CloudApiClient(CloudEndpoint endpoint)
    : m_endpoint(std::move(endpoint))
{ }

QByteArray CloudApiClient::jsonBody(const JsonFields& fields)
{
    Json body = Json::object();
    // A name given twice keeps the later value, since assignment replaces the member.
    for (const auto& [name, value] : fields) {
        body[name] = toStd(value);
    }
    return dumpJson(body);
}

QCoro::Task<HttpAnswer> CloudApiClient::postJson(QString path, JsonFields fields, QString bearerToken) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_endpoint.url(path);
    request.headers = {jsonContentType()};
    if (!bearerToken.isEmpty()) {
        request.headers.append(bearerHeader(bearerToken));
    }
    request.body = jsonBody(fields);
    request.limit = m_endpoint.limits.auth;
    request.canceller = m_canceller;
    try {
        co_return co_await sendHttp(std::move(request), m_endpoint);
    } catch (const TransportError& error) {
        switch (error.kind()) {
        case TransportError::Kind::Timeout:
            throw ApiError(cloud_messages::timeout());
        case TransportError::Kind::Connection:
            throw ApiError(cloud_messages::network());
        // Cancellation and other failures are rethrown unchanged, so callers can tell an abandoned
        // request from one the screen should explain.
        case TransportError::Kind::Cancelled:
        case TransportError::Kind::Other:
            throw;
        }
        throw;
    }
}

QCoro::Task<HttpAnswer> CloudApiClient::getWithToken(
    QString path, QString bearerToken, std::chrono::milliseconds limit) const
{
    HttpRequest request;
    request.method = "GET";
    request.url = m_endpoint.url(path);
    // Unlike postJson, the bearer header is added even for an empty token, and there is no body or
    // content type.
    request.headers = {bearerHeader(bearerToken)};
    request.limit = limit;
    request.canceller = m_canceller;
    co_return co_await sendHttp(std::move(request), m_endpoint);
}

Json CloudApiClient::readJsonObject(const HttpAnswer& answer)
{
    // An empty body, common for error statuses, reads as {} so errorFromAnswer falls back to its
    // default message.
    if (answer.body.isEmpty()) {
        return Json::object();
    }
    Json parsed;
    try {
        // The parser refuses malformed UTF-8 in strings, and any other non-ASCII byte is a syntax error.
        parsed = parseJson(answer.body);
    } catch (const std::exception&) {
        throw ApiError(cloud_messages::unavailable());
    }
    // A valid value that is not an object, such as [1] or null, also gives {}, so later member
    // lookups only ever see an object.
    return parsed.is_object() ? parsed : Json::object();
}

namespace {

enum class Charset { Utf8, Latin1, Ascii, Unknown };

Charset charsetNamed(const QByteArray& name)
{
    static const std::array<const char*, 2> utf8 {"utf-8", "csutf8"};
    static const std::array<const char*, 9> latin1 {
        "iso-8859-1", "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "ibm819", "cp819", "csisolatin1"};
    static const std::array<const char*, 11> ascii {"us-ascii", "ascii", "us", "iso-ir-6", "ansi_x3.4-1968",
        "ansi_x3.4-1986", "iso_646.irv:1991", "iso646-us", "ibm367", "cp367", "csascii"};
    // Names are matched exactly after lower-casing; parseContentType has already trimmed them, and
    // any other name, such as koi8-r, is Unknown.
    const QByteArray lower = name.toLower();
    const auto in = [&lower](const auto& names) {
        return std::any_of(names.begin(), names.end(), [&lower](const char* n) { return lower == n; });
    };
    if (in(utf8)) {
        return Charset::Utf8;
    }
    if (in(latin1)) {
        return Charset::Latin1;
    }
    if (in(ascii)) {
        return Charset::Ascii;
    }
    return Charset::Unknown;
}

struct MediaType
{
    QByteArray type; // lower case, without parameters
    std::optional<QByteArray> charset;
};

// Only the first charset parameter counts and its quotes are removed: application/json;
// Charset="UTF-8" gives type application/json and charset UTF-8.
MediaType parseContentType(const QByteArray& header)
{
    MediaType media;
    const QList<QByteArray> parts = header.split(';');
    media.type = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset") {
            continue;
        }
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        media.charset = value;
        break;
    }
    return media;
}

QString decodeStrictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatError(QStringLiteral("服务器返回的文本不是有效的 UTF-8"));
    }
    return text;
}

QString decodeStrictAscii(const QByteArray& bytes)
{
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) > 0x7F) {
            throw FormatError(QStringLiteral("服务器返回的文本不是有效的 ASCII"));
        }
    }
    return QString::fromLatin1(bytes);
}

} // namespace

QString CloudApiClient::answerText(const HttpAnswer& answer)
{
    const QByteArray header = answer.header("content-type");
    const MediaType media = parseContentType(header);
    // A named charset wins over the media type, application/json without one means strict UTF-8,
    // and the rest falls back to Latin-1, which maps every byte and never fails: text/plain
    // without a charset decodes as Latin-1, while charset=us-ascii rejects a byte 0xE9.
    Charset charset = Charset::Unknown;
    if (media.charset) {
        charset = charsetNamed(*media.charset);
    } else if (media.type == "application/json") {
        charset = Charset::Utf8;
    }
    switch (charset) {
    case Charset::Utf8:
        return decodeStrictUtf8(answer.body);
    case Charset::Ascii:
        return decodeStrictAscii(answer.body);
    case Charset::Latin1:
    case Charset::Unknown:
        break;
    }
    return QString::fromLatin1(answer.body);
}

namespace {

// "retry-after" as a decimal number of seconds; the HTTP-date form and anything else count as absent.
std::optional<int> retryAfterHeader(const HttpAnswer& answer)
{
    const QByteArray value = answer.header("retry-after").trimmed();
    if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    // A digit run too long for qint64 makes toLongLong fail; it is then passed on as INT64_MAX so
    // a huge wait still counts as a wait.
    return ok ? answer::clampSeconds(seconds) : answer::clampSeconds(INT64_MAX);
}

} // namespace

ApiError CloudApiClient::errorFromAnswer(const HttpAnswer& answer, const Json& object)
{
    const auto detailIt = object.find("detail");
    const Json detail = detailIt == object.end() ? Json() : *detailIt;
    // detail may be a string, used as the message, or an object with the structured fields; any
    // other form leaves info empty.
    const Json info = detail.is_object() ? detail : Json::object();

    // The body's retry_after_seconds wins over the retry-after header; 0 means no wait was given.
    int retryAfter = 0;
    if (const auto seconds = answer::seconds(info, "retry_after_seconds")) {
        retryAfter = *seconds;
    } else if (const auto header = retryAfterHeader(answer)) {
        retryAfter = *header;
    }

    QString message = cloud_messages::badRequest();
    if (detail.is_string()) {
        message = fromStd(detail.get<std::string>());
    } else if (const auto text = answer::text(info, "message")) {
        message = *text;
    }

    std::optional<VerificationChallenge> verification;
    const auto required = info.find("verification_required");
    if (required != info.end() && required->is_boolean() && required->get<bool>()) {
        VerificationChallenge challenge;
        challenge.email = answer::text(info, "email").value_or(QString());
        challenge.message = answer::text(info, "message").value_or(QStringLiteral("请完成邮箱验证"));
        challenge.expiresInSeconds = answer::seconds(info, "expires_in_seconds").value_or(0);
        // Without its own resend_after_seconds the challenge reuses the general wait: a 429 with
        // Retry-After: 30 and detail {"verification_required": true} gives resendAfterSeconds 30.
        challenge.resendAfterSeconds = answer::seconds(info, "resend_after_seconds").value_or(retryAfter);
        challenge.codeSent = answer::boolean(info, "code_sent").value_or(false);
        verification = std::move(challenge);
    }
    return ApiError(message, retryAfter, std::move(verification));
}

Json CloudApiClient::checkedObject(const HttpAnswer& answer)
{
    // The body is read first so an error's detail reaches errorFromAnswer; an unreadable body
    // raises the unavailable error whatever the status.
    Json object = readJsonObject(answer);
    if (answer.status >= 400) {
        throw errorFromAnswer(answer, object);
    }
    // Redirects are never followed: a 3xx did not reach the service's operation.
    if (answer.status >= 300) {
        throw ApiError(cloud_messages::unavailable());
    }
    return object;
}

} // namespace quillkey
