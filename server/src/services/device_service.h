#pragma once

#include "authoriser.h"

namespace quillkey::cloud {

// The app's report of the device it runs on, signed in or not.
class DeviceService
{
public:
    explicit DeviceService(const ServiceContext& context);

    Reply report(const Json& body, const RequestContext& request);

private:
    const ServiceContext& m_context;
    Authoriser m_authoriser;
};

} // namespace quillkey::cloud
