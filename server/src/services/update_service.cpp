/*
 * Answers the app's update check from a per-platform policy in the store, and validates and stores
 * that policy for the operator's publish command. check needs a parseable current version and
 * answers null fields when nothing is published. publish writes nothing until it has rejected bad
 * versions, a minimum newer than the latest, a non-https download address, and over-long or
 * invalid notes.
 */
#include "update_service.h"

#include "config.h"
#include "texts.h"
#include "validation.h"

namespace quillkey::cloud {

namespace {

bool isValidUtf8(const std::string& text)
{
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

Json textOrNull(const std::optional<std::string>& text)
{
    // An empty stored text answers as null, like an absent one.
    return text && !text->empty() ? Json(*text) : Json(nullptr);
}

} // namespace

UpdateService::UpdateService(const ServiceContext& context)
    : m_context(context)
{ }

Reply UpdateService::check(const Json& body)
{
    if (!body.is_object()) {
        throw ApiError(400, texts::kBadRequest);
    }
    const auto& current = requireText(body, "current_version");
    const auto& platform = requireText(body, "platform");
    if (!parseVersion(current)) {
        throw ApiError(400, texts::kVersionInvalid);
    }
    const auto policy = m_context.store.read([&](StoreTransaction& tx) { return tx.findUpdatePolicy(platform); });
    Json answer = Json::object();
    if (!policy) {
        // Nothing published: whatever runs is current.
        answer["latest_version"] = current;
        answer["has_update"] = false;
        answer["force_update"] = false;
        answer["min_supported_version"] = nullptr;
        answer["download_url"] = nullptr;
        answer["release_notes"] = nullptr;
        return jsonReply(answer);
    }
    answer["latest_version"] = policy->latest;
    // Example: current 1.2.0, latest 1.4.0 and minimum 1.3.0 give has_update and force_update both
    // true; current 1.3.0 gives only has_update.
    answer["has_update"] = compareVersions(current, policy->latest) < 0;
    answer["force_update"] = compareVersions(current, policy->minSupported) < 0;
    answer["min_supported_version"] = policy->minSupported;
    answer["download_url"] = textOrNull(policy->downloadUrl);
    answer["release_notes"] = textOrNull(policy->notes);
    return jsonReply(answer);
}

void UpdateService::publish(Store& store, const PublishConfig& config, std::int64_t now)
{
    if (!parseVersion(config.latest) || !parseVersion(config.minSupported)) {
        throw ConfigError("--latest and --min-supported must be numeric dotted versions such as 1.4.0");
    }
    if (compareVersions(config.minSupported, config.latest) > 0) {
        throw ConfigError("--min-supported must not be newer than --latest");
    }
    if (!config.downloadUrl.empty()) {
        const auto rest = config.downloadUrl.rfind("https://", 0) == 0 ? config.downloadUrl.substr(8) : std::string();
        if (rest.empty() || rest.front() == '/' || !isValidUtf8(config.downloadUrl)) {
            throw ConfigError("--download-url must be an https:// address (the app opens nothing else)");
        }
    }
    if (!isValidUtf8(config.notes) || config.notes.size() > 8000) {
        throw ConfigError("--notes must be UTF-8 text of at most 8000 bytes");
    }
    // An empty URL or empty notes are stored as absent, which check answers as null.
    auto optional
        = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional<std::string>(text); };
    const UpdatePolicy policy {
        config.latest, config.minSupported, optional(config.downloadUrl), optional(config.notes)};
    store.write([&](StoreTransaction& tx) { tx.putUpdatePolicy(config.platform, policy, now); });
}

} // namespace quillkey::cloud
