#pragma once

// The pieces of HttpServer shared by its two source files: a connection's state and an event loop.
#include "http_message.h"
#include "http_router.h"
#include "http_server.h"

#include <event2/event.h>
#include <event2/util.h>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct bufferevent;
struct evbuffer;
struct evconnlistener;

namespace quillkey::cloud {

struct HttpServer::Connection
{
    enum class State {
        Head, // waiting for (the rest of) a request line and headers
        Body, // waiting for the announced body
        Drain, // dropping a body over the limit before answering 413
        Chunks, // reading a chunked body
        Working, // the answer is being computed on the hashing pool
        Closing, // the last answer is being written
        Lingering, // answered and half-closed: dropping what the client still sends until it closes
    };

    Loop* loop = nullptr;
    bufferevent* events = nullptr;
    std::uint64_t id = 0;
    std::string peer;
    State state = State::Head;
    HttpRequest request;
    std::size_t bodyLength = 0; // of a chunked body: the bytes left of the current chunk
    enum class ChunkPart { Size, Data, Trailer } chunkPart = ChunkPart::Size;
    std::size_t drainLeft = 0; // body bytes to drop, or bytes a lingering connection may still drop
    int served = 0;
    bool throttled = false;
    Router::Started start;
};

struct HttpServer::Loop
{
    HttpServer* server = nullptr;
    event_base* base = nullptr;
    evconnlistener* listener = nullptr;
    event* wake = nullptr;
    int wakeFd = -1;
    std::thread thread;

    // Answers from the hashing pool, and the stop request; guarded by the mutex.
    struct Finished
    {
        std::uint64_t connection;
        std::string bytes;
        bool close;
    };
    std::mutex mutex;
    std::vector<Finished> finished;
    std::vector<std::pair<evutil_socket_t, std::string>> handed; // accepted by another loop
    bool stopping = false;

    // Touched by the loop's thread only.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::uint64_t nextId = 1;

    ~Loop();

    void signal();

    // From a pool thread: hands a finished answer to this loop.
    void deliver(std::uint64_t connection, std::string bytes, bool close);

    void close(Connection& connection);

    void send(Connection& c, const std::string& bytes, bool close);

    // After the last answer of a plain connection. Closing a socket with unread input resets the
    // connection, and the client may lose the answer still in flight: end our side first and read
    // until the client ends too (or the read timeout passes).
    static void linger(Connection& c);

    AnswerFraming framing(const Connection& c, bool close) const;

    // A front-end answer after which the connection ends (its framing cannot be trusted).
    void refuse(Connection& c, int status, const char* message);

    void dispatch(Connection& c);

    // Reads every complete request waiting in the connection's input, in order.
    void process(Connection& c);

    // Parses a complete head when there is one; false while more bytes are needed or after a refusal.
    bool readHead(Connection& c, evbuffer* input);

    // Reads the chunks of a body as far as they have arrived: true once the body is complete;
    // false while more is needed or after a refusal (which ends the connection).
    bool readChunks(Connection& c, evbuffer* input);

    static void onRead(bufferevent*, void* context);

    static void onWrite(bufferevent*, void* context);

    static void onEvent(bufferevent*, short what, void* context);

    static void onAccept(evconnlistener*, evutil_socket_t fd, sockaddr* address, int length, void* context);

    void adopt(evutil_socket_t fd, std::string peer);

    static void onWake(evutil_socket_t fd, short, void* context);
};

} // namespace quillkey::cloud
