#include "device_service.h"

#include "texts.h"

namespace quillkey::cloud {

DeviceService::DeviceService(const ServiceContext& context)
    : m_context(context)
    , m_authoriser(context)
{ }

Reply DeviceService::report(const Json& body, const RequestContext& request)
{
    const auto now = m_context.clock.now();
    // Accepted with or without a token: one that is no longer valid (signed out elsewhere, expired)
    // counts as none, and the report is stored without a user.
    const auto session = m_authoriser.authorisedIfAny(request, now);
    if (!body.is_object()) {
        throw ApiError(400, texts::kDeviceInvalid);
    }
    const auto found = body.find("installation_id");
    if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().empty()
        || found->get_ref<const std::string&>().size() > 128) {
        throw ApiError(400, texts::kDeviceInvalid);
    }
    const auto report = body.dump();
    if (report.size() > m_context.limits.maxDeviceReportBytes) {
        throw ApiError(400, texts::kDeviceInvalid);
    }
    const auto userId = session ? std::optional<std::string>(session->user.id) : std::nullopt;
    m_context.store.write(
        [&](StoreTransaction& tx) { tx.putDevice(found->get_ref<const std::string&>(), userId, report, now); });
    return Reply {204, std::nullopt, 0, {}};
}

} // namespace quillkey::cloud
