#pragma once

#include "services/services.h"

#include <functional>
#include <string>
#include <vector>

namespace quillkey::cloud {

// Whether a route reads a JSON body (and so needs its content type).
enum class Body { None, Required };

// Where a route runs: on the event loop that read it (quick database work), or on the small pool
// of lower-priority threads because it hashes or verifies a password (tens of milliseconds of CPU
// that would hold up every other connection of that loop).
enum class Work { Inline, Hashing };

// One request as a handler sees it: the path's captures, the parsed body and who asks.
struct RouteCall
{
    const std::vector<std::string>& captures; // the pattern's groups, percent-decoded
    const Json& body;
    const RequestContext& context;
};

struct Route
{
    const char* method;
    const char* pattern; // a regular expression matched against the whole decoded path
    const char* name; // logged and counted instead of the path, which may carry account ids
    Body body;
    Work work;
    std::function<Reply(const RouteCall&)> handle;
};

// Every endpoint, each once with its handler.
[[nodiscard]] std::vector<Route> routeTable(Services& services);

} // namespace quillkey::cloud
