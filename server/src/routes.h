#pragma once

#include "services/services.h"

#include <functional>
#include <httplib.h>
#include <vector>

namespace quillkey::cloud {

// Whether a route reads a JSON body (and so needs its content type).
enum class Body { None, Required };

// One request as a handler sees it: the path's captures, the parsed body and who asks.
struct RouteCall
{
    const httplib::Request& request;
    const Json& body;
    const RequestContext& context;
};

struct Route
{
    const char* method;
    const char* pattern; // cpp-httplib's regular expression
    const char* name; // logged and counted instead of the path, which may carry account ids
    Body body;
    std::function<Reply(const RouteCall&)> handle;
};

// Every endpoint, each once with its handler.
[[nodiscard]] std::vector<Route> routeTable(Services& services);

} // namespace quillkey::cloud
