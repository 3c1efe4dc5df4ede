#pragma once

#include "service_context.h"

namespace quillkey::cloud {

// What keeps the service sound: the data key's binding, the health answer, pruning.
class Maintenance
{
public:
    explicit Maintenance(const ServiceContext& context);

    // Binds the data key to the store on first use and refuses a different key later.
    void checkDataKey();
    Reply health();
    // Drops expired codes, tokens and old attempt records.
    void prune();

private:
    const ServiceContext& m_context;
};

} // namespace quillkey::cloud
