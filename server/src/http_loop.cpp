/*
 * Runs the HTTP/1.x state machine for each connection on a loop's thread. process takes requests
 * out of the input buffer: readHead parses the head, then a fixed-length body, readChunks or a
 * drain of an oversized body follows, and each complete request goes to dispatch. dispatch either
 * asks the router for the answer inline, or posts hashing routes to the work pool and parks the
 * connection in Working with reads off until deliver brings the bytes back. Every answer passes
 * through send, which returns the connection to Head or moves it to Closing. Front-end errors go
 * through refuse, which always closes.
 */
#include "http_loop.h"

#include "work_pool.h"

#include <algorithm>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <sys/socket.h>

namespace quillkey::cloud {

namespace {

// The request line and the header lines together; past this without the blank line, 431.
constexpr std::size_t kMaxHead = 32 * 1024;
// A body over the limit is read and dropped up to this size, so a client that sends its whole
// body before it reads gets the 413 (not a reset connection); a larger one is answered at once.
constexpr std::size_t kDrainLimit = 1024 * 1024;
// A client that sends requests without reading the answers is not read further while this much
// waits to be sent.
constexpr std::size_t kOutputHigh = 256 * 1024;

} // namespace

// Tries a direct nonblocking write first, queues whatever the socket did not take in the
// bufferevent output, then sets the next state. Example: for a 10000-byte answer where the socket
// takes 4096, the other 5904 bytes are queued, written stays below the size, and linger is not
// called here. In that case the connection stays Closing with the rest queued.
void HttpServer::Loop::send(Connection& c, const std::string& bytes, bool close)
{
    auto* output = bufferevent_get_output(c.events);
    std::size_t written = 0;
    // A plain socket with nothing queued takes the answer at once (it almost always fits):
    // no write event to arm and disarm, no extra turn of the loop.
    if (server->m_tls == nullptr && evbuffer_get_length(output) == 0) {
        // MSG_NOSIGNAL keeps a write to a peer that has closed from raising SIGPIPE, and
        // MSG_DONTWAIT keeps the loop from blocking on a full socket buffer. A result of -1 or 0
        // counts as nothing written, so the whole answer is queued.
        const auto sent = ::send(bufferevent_getfd(c.events), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        written = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    }
    if (written < bytes.size()) {
        evbuffer_add(output, bytes.data() + written, bytes.size() - written);
    }
    // A kept connection goes back to reading heads, and process's loop goes on with any pipelined
    // request already buffered.
    if (!close) {
        c.state = Connection::State::Head;
        return;
    }
    c.state = Connection::State::Closing;
    // Once the final answer is decided, no further requests are read.
    bufferevent_disable(c.events, EV_READ);
    if (written == bytes.size()) {
        linger(c);
    }
}

// Ends only the write side, then turns reads back on so that process's Lingering branch can drop
// the input. The connection closes after kDrainLimit bytes have been dropped.
void HttpServer::Loop::linger(Connection& c)
{
    ::shutdown(bufferevent_getfd(c.events), SHUT_WR);
    c.state = Connection::State::Lingering;
    c.drainLeft = kDrainLimit;
    bufferevent_enable(c.events, EV_READ);
}

// keepAliveSeconds is the read timeout in whole seconds, never below 1: 2500 ms gives 2, and 400
// ms gives 1. served is already counted by dispatch, so with a limit of 100 the first request
// reports max=99.
AnswerFraming HttpServer::Loop::framing(const Connection& c, bool close) const
{
    AnswerFraming framing;
    framing.close = close;
    framing.head = c.request.method == "HEAD";
    framing.keepAliveSeconds = static_cast<int>(std::max<long long>(1, server->m_limits.readTimeout.count() / 1000));
    framing.keepAliveLeft = server->m_limits.maxRequestsPerConnection - c.served;
    return framing;
}

void HttpServer::Loop::refuse(Connection& c, int status, const char* message)
{
    send(c, server->m_router->refuse(status, message, c.request, c.peer, framing(c, true), c.start), true);
}

void HttpServer::Loop::dispatch(Connection& c)
{
    // served is counted before the close decision, so the request that reaches
    // maxRequestsPerConnection is answered with Connection: close. With a limit of 100, the
    // hundredth request closes.
    ++c.served;
    const bool close = !c.request.keepAlive() || c.served >= server->m_limits.maxRequestsPerConnection;
    auto match = server->m_router->match(c.request);
    const auto shape = framing(c, close);
    if (match.route != nullptr && match.route->work == Work::Hashing) {
        auto* router = server->m_router.get();
        const auto* route = match.route;
        // The task captures the connection's id and copies of the request, peer and framing, not
        // the connection itself; its answer comes back through deliver. When post refuses the task
        // under the hashingQueue limit, the client gets the router's 503 busy answer with the
        // usual close decision.
        const bool queued = server->m_pool->post(
            [this, router, id = c.id, match, request = c.request, peer = c.peer, shape, start = c.start] {
                deliver(id, router->answer(match, request, peer, shape, start), shape.close);
            },
            server->m_limits.hashingQueue);
        if (!queued) {
            send(c, router->busy(*route, c.request, c.peer, shape, c.start), close);
            return;
        }
        c.state = Connection::State::Working;
        // Reads stop while the pool works, so a later pipelined request stays buffered and is not
        // parsed until this answer is delivered.
        bufferevent_disable(c.events, EV_READ);
        return;
    }
    send(c, server->m_router->answer(match, c.request, c.peer, shape, c.start), close);
}

void HttpServer::Loop::process(Connection& c)
{
    auto* input = bufferevent_get_input(c.events);
    auto* output = bufferevent_get_output(c.events);
    // Bytes from a lingering connection are all dropped, but only up to drainLeft of them count
    // against the budget, so drainLeft reaches zero instead of wrapping.
    if (c.state == Connection::State::Lingering) {
        const auto dropped = std::min(evbuffer_get_length(input), c.drainLeft);
        evbuffer_drain(input, evbuffer_get_length(input));
        c.drainLeft -= dropped;
        if (c.drainLeft == 0) {
            close(c);
        }
        return;
    }
    // Each pass finishes one step. The loop stops when more input is needed, when the connection
    // waits on the pool or is ending, or when too much output is pending.
    for (;;) {
        if (c.state == Connection::State::Working || c.state == Connection::State::Closing
            || c.state == Connection::State::Lingering) {
            return;
        }
        // Reads stop while more than kOutputHigh bytes wait to be sent; throttled records that
        // this is why reads are off.
        if (evbuffer_get_length(output) > kOutputHigh) {
            c.throttled = true;
            bufferevent_disable(c.events, EV_READ);
            return;
        }
        if (c.state == Connection::State::Head && !readHead(c, input)) {
            return;
        }
        // A request with no length enters Body with bodyLength 0 and is dispatched in the same
        // pass.
        if (c.state == Connection::State::Body) {
            if (evbuffer_get_length(input) < c.bodyLength) {
                return;
            }
            c.request.body.resize(c.bodyLength);
            evbuffer_remove(input, c.request.body.data(), c.bodyLength);
            dispatch(c);
        } else if (c.state == Connection::State::Chunks) {
            if (!readChunks(c, input)) {
                return;
            }
            dispatch(c);
        } else if (c.state == Connection::State::Drain) {
            const auto dropped = std::min(evbuffer_get_length(input), c.drainLeft);
            evbuffer_drain(input, dropped);
            c.drainLeft -= dropped;
            if (c.drainLeft > 0) {
                return;
            }
            // The dropped request is counted as served, as dispatch would count it, before the 413
            // that ends the connection.
            ++c.served;
            refuse(c, 413, Router::kTooLarge);
        }
    }
}

bool HttpServer::Loop::readHead(Connection& c, evbuffer* input)
{
    // Blank lines before a request are allowed (some clients send one after a body).
    while (evbuffer_get_length(input) >= 2) {
        // Skips bare CRLF pairs one at a time and stops at the first other byte, or when fewer
        // than two bytes remain.
        const auto* start = reinterpret_cast<const char*>(evbuffer_pullup(input, 2));
        if (start[0] != '\r' || start[1] != '\n') {
            break;
        }
        evbuffer_drain(input, 2);
    }
    const auto end = evbuffer_search(input, "\r\n\r\n", 4, nullptr);
    if (end.pos < 0) {
        if (evbuffer_get_length(input) > kMaxHead) {
            // On a kept connection, request still holds the previous request's fields. It is reset
            // so that the refusal is not framed or logged as that request.
            c.request = HttpRequest();
            c.start = std::chrono::steady_clock::now();
            refuse(c, 431, Router::kHeadersTooLarge);
        }
        return false;
    }
    c.start = std::chrono::steady_clock::now();
    // A terminator found past kMaxHead is still too large. For example, a 40000-byte head that
    // arrives in one read is refused here, even though it is complete.
    if (static_cast<std::size_t>(end.pos) > kMaxHead) {
        refuse(c, 431, Router::kHeadersTooLarge);
        return false;
    }
    std::string head(static_cast<std::size_t>(end.pos), '\0');
    evbuffer_remove(input, head.data(), head.size());
    evbuffer_drain(input, 4);
    // The request object is reused across requests, and readChunks appends to body, so the body
    // must start empty.
    c.request.body.clear();
    if (parseRequestHead(head, c.request) != HeadResult::Ok) {
        refuse(c, 400, Router::kBadRequest);
        return false;
    }
    const auto framing = bodyFraming(c.request);
    const bool expectsContinue = lowerAscii(c.request.header("Expect")) == "100-continue";
    if (framing.kind == BodyFraming::Invalid) {
        refuse(c, 400, Router::kBadRequest);
        return false;
    }
    const auto length = framing.length;
    // With Expect: 100-continue the client has not sent the body yet, so the 413 goes out at once.
    // A body above kDrainLimit is also refused at once. Otherwise the body is read and dropped,
    // and the 413 follows.
    if (length > kMaxBody) {
        if (expectsContinue || length > kDrainLimit) {
            refuse(c, 413, Router::kTooLarge);
            return false;
        }
        c.state = Connection::State::Drain;
        c.drainLeft = length;
        return true;
    }
    if (framing.kind == BodyFraming::Chunked) {
        c.state = Connection::State::Chunks;
        c.chunkPart = Connection::ChunkPart::Size;
    } else {
        c.state = Connection::State::Body;
        c.bodyLength = length;
    }
    // 100 Continue is sent only while the client still has body to send: a chunked body, or a
    // fixed body not already fully buffered. It is queued before the final answer, so it reaches
    // the client first.
    if (expectsContinue && (framing.kind == BodyFraming::Chunked || c.bodyLength > evbuffer_get_length(input))) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        evbuffer_add(bufferevent_get_output(c.events), kContinue.data(), kContinue.size());
    }
    return true;
}

// chunkPart and bodyLength carry the position between calls, so parsing resumes where the last
// read stopped.
bool HttpServer::Loop::readChunks(Connection& c, evbuffer* input)
{
    static constexpr std::size_t kMaxLine = 1024;
    for (;;) {
        if (c.chunkPart == Connection::ChunkPart::Data) {
            // A data part is taken only when the chunk bytes and their trailing CRLF have all
            // arrived.
            if (evbuffer_get_length(input) < c.bodyLength + 2) {
                return false;
            }
            const auto had = c.request.body.size();
            c.request.body.resize(had + c.bodyLength);
            evbuffer_remove(input, c.request.body.data() + had, c.bodyLength);
            char end[2];
            evbuffer_remove(input, end, 2);
            if (end[0] != '\r' || end[1] != '\n') {
                refuse(c, 400, Router::kBadRequest);
                return false;
            }
            c.chunkPart = Connection::ChunkPart::Size;
            continue;
        }
        std::size_t eol = 0;
        // A size or trailer line must end in CRLF. A partial line longer than kMaxLine is refused
        // instead of being buffered without end.
        const auto found = evbuffer_search_eol(input, nullptr, &eol, EVBUFFER_EOL_CRLF_STRICT);
        if (found.pos < 0) {
            if (evbuffer_get_length(input) > kMaxLine) {
                refuse(c, 400, Router::kBadRequest);
            }
            return false;
        }
        std::string line(static_cast<std::size_t>(found.pos), '\0');
        evbuffer_remove(input, line.data(), line.size());
        evbuffer_drain(input, eol);
        // Trailer lines are read and dropped until the empty line that ends the body.
        if (c.chunkPart == Connection::ChunkPart::Trailer) {
            if (line.empty()) {
                return true; // trailer fields, if any, are not used
            }
            continue;
        }
        const auto size = chunkSize(line);
        if (!size) {
            refuse(c, 400, Router::kBadRequest);
            return false;
        }
        // Compares against the room left rather than adding to the body size, so a huge hex size
        // cannot overflow the sum. For example, with 900 bytes read, a chunk over kMaxBody minus
        // 900 is refused.
        if (*size > kMaxBody - c.request.body.size()) {
            refuse(c, 413, Router::kTooLarge);
            return false;
        }
        c.bodyLength = *size;
        // A zero-size chunk is the last one, and the trailer section follows it.
        c.chunkPart = *size == 0 ? Connection::ChunkPart::Trailer : Connection::ChunkPart::Data;
    }
}

} // namespace quillkey::cloud
