#pragma once

#include "clock.h"

#include <atomic>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillkey::cloud::test {

using Json = nlohmann::ordered_json;

// A clock that stands still until a test moves it, so every wait and expiry is exact.
class ManualClock : public Clock
{
public:
    // 2026-12-15T00:00:00Z: a plausible present.
    static constexpr std::int64_t kStart = 1797292800;
    [[nodiscard]] std::int64_t now() const override { return m_now.load(); }
    void advance(std::int64_t seconds) { m_now += seconds; }

private:
    std::atomic<std::int64_t> m_now {kStart};
};

// A temporary folder removed with everything in it.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A database URL for "sqlite" (a file in `folder`) or "postgres" (a fresh database in the shared
// throwaway cluster). Nothing, with `why` set, when that engine is not installed.
std::optional<std::string> databaseFor(const std::string& backend, const std::string& folder, std::string* why);

struct Answer
{
    int status = 0; // 0: no answer (connection failed)
    std::string body;
    httplib::Headers headers;

    [[nodiscard]] Json json() const;
    [[nodiscard]] std::string header(const std::string& name) const;
};

// Requests shaped as the app sends them.
class CloudClient
{
public:
    CloudClient(std::string host, int port);

    Answer post(const std::string& path, const Json& body, const std::string& token = {});
    Answer postRaw(const std::string& path, const std::string& body, const std::string& contentType,
        const std::string& token = {});
    Answer put(const std::string& path, const Json& body, const std::string& token = {});
    Answer get(const std::string& path, const std::string& token = {});
    Answer del(const std::string& path, const std::string& token = {});
    Answer send(const std::string& method, const std::string& path, const std::string& body,
        const std::string& contentType, const httplib::Headers& headers);

private:
    httplib::Client m_client;
};

// Mails written by --mail-outbox, oldest first.
std::vector<Json> readOutbox(const std::string& folder);
std::optional<Json> lastMail(const std::string& folder, const std::string& to, const std::string& purpose);

// Percent-encodes one path segment.
std::string encodeSegment(const std::string& text);

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

} // namespace quillkey::cloud::test
