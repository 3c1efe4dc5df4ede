/*
 * Builds a command's cloud endpoint: the build's endpoint, or one whose base URL comes from
 * --service.
 */
#include "cloud_options.h"

namespace quillkey::cli {

CloudEndpoint endpointFor(const Arguments& arguments)
{
    if (!arguments.has(kServiceOption)) {
        return CloudEndpoint::fromBuild();
    }
    CloudEndpoint endpoint;
    endpoint.baseUrl = normaliseServiceUrl(arguments.value(kServiceOption));
    return endpoint;
}

} // namespace quillkey::cli
