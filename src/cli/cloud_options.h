#pragma once

#include "cloud/cloud_endpoint.h"
#include "command.h"

namespace quillkey::cli {

// "--service URL" of the cloud commands: the service for this one command, under the same rules as
// the build setting (https://, or http:// to a loopback host). Without it, the build's address.
// The name as Arguments knows it, without the dashes.
inline const QString kServiceOption = QStringLiteral("service");
[[nodiscard]] CloudEndpoint endpointFor(const Arguments& arguments);

} // namespace quillkey::cli
