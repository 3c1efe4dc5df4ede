#pragma once

#include "authoriser.h"
#include "opened_records.h"

namespace quillkey::cloud {

// The signed-in user's account records: each sealed under the data key, listed in the order they
// were first stored.
class AccountService
{
public:
    explicit AccountService(const ServiceContext& context);

    Reply list(const RequestContext& request);
    Reply upsert(const Json& body, const RequestContext& request);
    Reply remove(const std::string& id, const RequestContext& request);

private:
    const ServiceContext& m_context;
    Authoriser m_authoriser;
    OpenedRecords m_opened;
};

} // namespace quillkey::cloud
