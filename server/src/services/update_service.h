#pragma once

#include "service_context.h"

namespace quillkey::cloud {

struct PublishConfig;

// The published update policy per platform, and the app's question whether it is current.
class UpdateService
{
public:
    explicit UpdateService(const ServiceContext& context);

    Reply check(const Json& body);

    // The operator's `publish-update`: checks the policy and stores it.
    static void publish(Store& store, const PublishConfig& config, std::int64_t now);

private:
    const ServiceContext& m_context;
};

} // namespace quillkey::cloud
