/*
 * Parses and writes HTTP/1.x messages for the front end. parseRequestHead splits a head into
 * method, decoded path, version and headers. bodyFraming and chunkSize decide how a body is
 * delimited, and keepAlive, acceptsGzip and isJsonContentType read comma-separated header lists.
 * serializeAnswer writes a complete HTTP/1.1 answer with fixed headers, connection headers taken
 * from AnswerFraming, and a body that may be gzipped. Header names compare without ASCII case
 * throughout, and gzip output comes from one deflate stream per thread, reused across answers.
 */
#include "http_message.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <zlib.h>

namespace quillkey::cloud {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Equal sizes, and each byte equal after folding only A–Z; bytes outside ASCII letters compare
    // as they are.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
    });
}

// RFC 9110's token characters: what a method and a header name may hold.
bool isToken(std::string_view text)
{
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || kSpecials.find(c) != std::string_view::npos;
    });
}

// Returns -1 for a non-hex character; percentDecode relies on this to leave malformed escapes
// untouched.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

const char* reasonPhrase(int status)
{
    // A status missing from this table still gets a status line, with the phrase "Unknown".
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

// One deflate state per thread, reset between answers: setting it up allocates a few hundred KiB.
class GzipStream
{
public:
    GzipStream()
    {
        // Window bits of 15 plus 16 make zlib write a gzip header and trailer around the deflate
        // data instead of a zlib wrapper, and 8 is zlib's default memory level.
        if (deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("zlib cannot start a gzip stream");
        }
    }
    ~GzipStream() { deflateEnd(&m_stream); }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    std::string compress(std::string_view data)
    {
        // deflateReset keeps the allocated state. deflateBound sizes the output so that one
        // Z_FINISH call always completes; any other result throws.
        deflateReset(&m_stream);
        std::string out(deflateBound(&m_stream, data.size()), '\0');
        // zlib's next_in is not const, but deflate only reads the input.
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        m_stream.avail_in = static_cast<uInt>(data.size());
        m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
        m_stream.avail_out = static_cast<uInt>(out.size());
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END) {
            throw std::runtime_error("zlib could not compress an answer");
        }
        // total_out counts from the last reset, so it is exactly this answer's compressed size.
        out.resize(m_stream.total_out);
        return out;
    }

private:
    z_stream m_stream {};
};

} // namespace

std::string lowerAscii(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string trimSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // Strips spaces and tabs at both ends; text that is all blanks gives an empty string.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

std::string HttpRequest::header(std::string_view name) const
{
    // The first match is returned, in the order the headers arrived.
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return {};
}

bool HttpRequest::hasHeader(std::string_view name) const
{
    return std::any_of(
        headers.begin(), headers.end(), [name](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

std::string HttpRequest::joinedHeader(std::string_view name) const
{
    // Example: "Via: a" followed by "via: b" gives "a,b", with no space added.
    std::string all;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            all += (all.empty() ? "" : ",") + value;
        }
    }
    return all;
}

bool HttpRequest::keepAlive() const
{
    // A close option wins over everything else. Without it, HTTP/1.1 keeps the connection by
    // default, and HTTP/1.0 keeps it only with keep-alive. Example: "Keep-Alive, Upgrade" is
    // lowered and split, and "keep-alive" matches.
    const auto connection = lowerAscii(joinedHeader("Connection"));
    const auto names = [&connection](std::string_view option) {
        std::size_t start = 0;
        // The bound is <= so that an item ending at the last character is checked. Once no comma
        // is left, start moves past the end and the loop stops.
        while (start <= connection.size()) {
            const auto comma = std::min(connection.find(',', start), connection.size());
            if (trimSpaces(std::string_view(connection).substr(start, comma - start)) == option) {
                return true;
            }
            start = comma + 1;
        }
        return false;
    };
    if (names("close")) {
        return false;
    }
    return minorVersion >= 1 || names("keep-alive");
}

HeadResult parseRequestHead(std::string_view head, HttpRequest& request)
{
    auto lineEnd = head.find("\r\n");
    const auto line = head.substr(0, lineEnd);
    // Splitting at the first and the last space means any extra space lands in the target, which
    // is then refused.
    const auto firstSpace = line.find(' ');
    const auto lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return HeadResult::Malformed;
    }
    request.method = std::string(line.substr(0, firstSpace));
    const auto target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const auto version = line.substr(lastSpace + 1);
    if (!isToken(request.method) || target.empty() || target.find(' ') != std::string_view::npos) {
        return HeadResult::Malformed;
    }
    if (version == "HTTP/1.1") {
        request.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        request.minorVersion = 0;
    } else {
        return HeadResult::Malformed;
    }
    // The query and fragment are cut before decoding, so an encoded %3F stays part of the path.
    request.path = percentDecode(target.substr(0, target.find_first_of("?#")));

    request.headers.clear();
    request.headerBytes = 0;
    while (lineEnd != std::string_view::npos) {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const auto field = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        // An empty line between fields is skipped rather than ending the parse.
        if (field.empty()) {
            continue;
        }
        const auto colon = field.find(':');
        // Folded continuation lines are obsolete and refused, as is a name with spaces.
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) {
            return HeadResult::Malformed;
        }
        auto value = trimSpaces(field.substr(colon + 1));
        // Example: "Host: a.b" adds 4 + 3 + 4 = 11 bytes.
        request.headerBytes += colon + value.size() + 4;
        request.headers.emplace_back(std::string(field.substr(0, colon)), std::move(value));
    }
    return HeadResult::Ok;
}

BodyFraming bodyFraming(const HttpRequest& request)
{
    const auto coding = request.joinedHeader("Transfer-Encoding");
    const bool hasLength = request.hasHeader("Content-Length");
    // Any Transfer-Encoding header counts, even an empty one. The list must be exactly "chunked":
    // "gzip, chunked" is Invalid.
    if (request.hasHeader("Transfer-Encoding")) {
        // A length beside a coding is how requests are smuggled past a proxy: refused.
        if (lowerAscii(trimSpaces(coding)) != "chunked" || hasLength) {
            return {BodyFraming::Invalid, 0};
        }
        return {BodyFraming::Chunked, 0};
    }
    std::optional<unsigned long long> length;
    // Every Content-Length must parse as a plain decimal and agree with the others. Two copies of
    // "5" give 5, while "5" and "6" give Invalid, as do a sign, an empty value or an overflowing
    // number.
    for (const auto& [key, value] : request.headers) {
        if (!equalsIgnoringCase(key, "Content-Length")) {
            continue;
        }
        unsigned long long parsed = 0;
        const auto* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, parsed);
        if (value.empty() || error != std::errc() || stop != end || (length && *length != parsed)) {
            return {BodyFraming::Invalid, 0};
        }
        length = parsed;
    }
    return {BodyFraming::Length, static_cast<std::size_t>(length.value_or(0))};
}

std::optional<std::size_t> chunkSize(std::string_view line)
{
    // Example: "1A;name=x" gives 26. A non-hex digit, an empty size or an overflowing size gives
    // nothing.
    const auto digits = trimSpaces(line.substr(0, line.find(';')));
    std::size_t size = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, size, 16);
    if (digits.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return size;
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs both digits inside the text, so a trailing "%4" stays as it is. Each
        // escape is decoded once: "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isJsonContentType(std::string_view header)
{
    const auto semicolon = header.find(';');
    // The media type compares without case, and the only parameter allowed is charset utf-8,
    // quoted or not. "application/json; charset=latin1" is refused.
    if (lowerAscii(trimSpaces(header.substr(0, semicolon))) != "application/json") {
        return false;
    }
    if (semicolon == std::string_view::npos) {
        return true;
    }
    const auto parameter = lowerAscii(trimSpaces(header.substr(semicolon + 1)));
    return parameter.empty() || parameter == "charset=utf-8" || parameter == "charset=\"utf-8\"";
}

bool acceptsGzip(std::string_view accepted)
{
    std::size_t start = 0;
    // The first gzip entry decides, and entries such as "*" are not counted. "gzip;q=0" refuses
    // gzip, while "gzip;q=0.5" accepts it.
    while (start <= accepted.size()) {
        const auto comma = std::min(accepted.find(',', start), accepted.size());
        const auto coding = trimSpaces(accepted.substr(start, comma - start));
        const auto semicolon = coding.find(';');
        if (lowerAscii(trimSpaces(std::string_view(coding).substr(0, semicolon))) == "gzip") {
            if (semicolon == std::string::npos) {
                return true;
            }
            const auto parameter = lowerAscii(trimSpaces(std::string_view(coding).substr(semicolon + 1)));
            // q=0, q=0.0, q=0.000: refused; any other weight accepts.
            const bool refused
                = parameter.rfind("q=0", 0) == 0 && parameter.find_first_not_of("0.", 2) == std::string::npos;
            return !refused;
        }
        start = comma + 1;
    }
    return false;
}

std::string gzipCompress(std::string_view data)
{
    // Built on each thread's first call; its constructor throws if zlib cannot start.
    thread_local GzipStream stream;
    return stream.compress(data);
}

std::string serializeAnswer(const HttpAnswer& answer, const AnswerFraming& framing)
{
    std::string body;
    const std::string* sent = &answer.body;
    // An empty body is never compressed, so it gets neither Content-Encoding nor Vary.
    const bool gzip = framing.gzip && !answer.body.empty();
    if (gzip) {
        body = gzipCompress(answer.body);
        sent = &body;
    }
    std::string out;
    out.reserve(256 + (framing.head ? 0 : sent->size()));
    out += "HTTP/1.1 ";
    out += std::to_string(answer.status);
    out += ' ';
    out += reasonPhrase(answer.status);
    out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nDate: ";
    out += framing.date;
    if (framing.close) {
        out += "\r\nConnection: close";
    } else {
        out += "\r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=";
        out += std::to_string(framing.keepAliveSeconds);
        out += ", max=";
        out += std::to_string(framing.keepAliveLeft);
    }
    if (answer.retryAfter > 0) {
        out += "\r\nRetry-After: ";
        out += std::to_string(answer.retryAfter);
    }
    if (!answer.body.empty()) {
        out += "\r\nContent-Type: application/json";
    }
    if (gzip) {
        out += "\r\nContent-Encoding: gzip\r\nVary: Accept-Encoding";
    }
    // Content-Length is the size of the bytes that would be sent, the compressed size when gzip is
    // used. It is written for HEAD too, which only leaves the body bytes out.
    out += "\r\nContent-Length: ";
    out += std::to_string(sent->size());
    out += "\r\n\r\n";
    if (!framing.head) {
        out += *sent;
    }
    return out;
}

} // namespace quillkey::cloud
