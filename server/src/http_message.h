#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillkey::cloud {

// One HTTP/1.x request as the front end reads it off a connection.
struct HttpRequest
{
    std::string method;
    std::string path; // percent-decoded, without the query
    int minorVersion = 1; // HTTP/1.0 or HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t headerBytes = 0; // names and values, plus four per line
    std::string body;

    // The first value of a header (names compare without case), empty when absent.
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] bool hasHeader(std::string_view name) const;
    // Every value of a header joined with commas, as one list.
    [[nodiscard]] std::string joinedHeader(std::string_view name) const;
    // Whether the client wants the connection kept after this answer.
    [[nodiscard]] bool keepAlive() const;
};

enum class HeadResult { Ok, Malformed };

// Parses the request line and the header lines of `head` (everything before the blank line).
[[nodiscard]] HeadResult parseRequestHead(std::string_view head, HttpRequest& request);

// How a request's body is delimited: by Content-Length (0 without one), in chunks, or not in a
// way this server reads (a malformed or conflicting length, a coding other than chunked).
struct BodyFraming
{
    enum Kind { Length, Chunked, Invalid } kind = Length;
    std::size_t length = 0;
};
[[nodiscard]] BodyFraming bodyFraming(const HttpRequest& request);

// The size of a chunk from its size line (extensions after ';' ignored); nothing when malformed.
[[nodiscard]] std::optional<std::size_t> chunkSize(std::string_view line);

// "%41" → "A"; malformed escapes stay as they are. '+' is kept (a path, not a form).
[[nodiscard]] std::string percentDecode(std::string_view text);

[[nodiscard]] std::string lowerAscii(std::string text);
[[nodiscard]] std::string trimSpaces(std::string_view text);

// application/json, optionally with charset=utf-8; nothing else.
[[nodiscard]] bool isJsonContentType(std::string_view header);

// Whether an Accept-Encoding list accepts gzip (named, and not with q=0).
[[nodiscard]] bool acceptsGzip(std::string_view accepted);

// The gzip form of `data` (zlib's default level; the compressor state is kept per thread).
[[nodiscard]] std::string gzipCompress(std::string_view data);

// What goes back: the front end adds Date, Content-Length, the connection headers and the fixed
// security headers.
struct HttpAnswer
{
    int status = 200;
    std::string body; // JSON when not empty
    int retryAfter = 0;
};

struct AnswerFraming
{
    std::string date; // HTTP date of the service's clock
    bool gzip = false;
    bool close = false;
    bool head = false; // HEAD: headers only
    int keepAliveSeconds = 5;
    int keepAliveLeft = 0; // requests this connection may still make
};

[[nodiscard]] std::string serializeAnswer(const HttpAnswer& answer, const AnswerFraming& framing);

} // namespace quillkey::cloud
