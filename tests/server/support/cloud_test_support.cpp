/*
 * Supplies shared helpers for the cloud service tests: a temporary folder that removes itself, the
 * database URL for a chosen storage engine, an HTTP client that turns every request into an
 * Answer, readers for the mail outbox folder, percent-encoding of path segments, and whole-file
 * reads and writes. The typed methods of CloudClient all funnel into send. The bearer helper adds
 * the Authorization header only for a non-empty token.
 */
#include "cloud_test_support.h"

#include "pg_cluster.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace quillkey::cloud::test {

TempFolder::TempFolder()
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so after the call
    // pattern holds the real path.
    const auto base = std::filesystem::temp_directory_path() / "quillkey-cloud-test-XXXXXX";
    std::string pattern = base.string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_path, ignored);
}

std::optional<std::string> databaseFor(const std::string& backend, const std::string& folder, std::string* why)
{
    // Any backend name other than "sqlite" is served by the shared PostgreSQL cluster. The SQLite
    // file lives inside the folder, so it is removed along with the folder.
    if (backend == "sqlite") {
        return "sqlite:" + folder + "/cloud.db";
    }
    auto* cluster = PgCluster::shared(why);
    if (cluster == nullptr) {
        return std::nullopt;
    }
    // Every call creates a new empty database, so tests never see one another's data.
    return cluster->createDatabase();
}

Json Answer::json() const
{
    // Throws if the body is not valid JSON, for example the empty body of a failed connection.
    return Json::parse(body);
}

std::string Answer::header(const std::string& name) const
{
    // Matches names without regard to letter case and returns the first match. An absent header
    // and an empty value both give an empty string.
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(a) == std::tolower(b);
            })) {
            return value;
        }
    }
    return {};
}

CloudClient::CloudClient(std::string host, int port)
    : m_client(std::move(host), port)
{
    m_client.set_connection_timeout(5, 0);
    m_client.set_read_timeout(30, 0);
    m_client.set_write_timeout(10, 0);
    // With keep-alive off, each request opens its own connection.
    m_client.set_keep_alive(false);
}

Answer CloudClient::send(const std::string& method, const std::string& path, const std::string& body,
    const std::string& contentType, const httplib::Headers& headers)
{
    // Any method other than POST, PUT or DELETE is sent as GET. POST and PUT carry the body and
    // content type; DELETE and GET send no body.
    auto result = [&] {
        if (method == "POST") {
            return m_client.Post(path, headers, body, contentType);
        }
        if (method == "PUT") {
            return m_client.Put(path, headers, body, contentType);
        }
        if (method == "DELETE") {
            return m_client.Delete(path, headers);
        }
        return m_client.Get(path, headers);
    }();
    Answer answer;
    // When the connection fails, the result is empty and the Answer keeps status 0 and an empty
    // body.
    if (result) {
        answer.status = result->status;
        answer.body = result->body;
        answer.headers = result->headers;
    }
    return answer;
}

namespace {

httplib::Headers bearer(const std::string& token)
{
    httplib::Headers headers;
    // An empty token adds no header at all, which is how the tests send anonymous requests.
    if (!token.empty()) {
        headers.emplace("Authorization", "Bearer " + token);
    }
    return headers;
}

} // namespace

Answer CloudClient::post(const std::string& path, const Json& body, const std::string& token)
{
    return send("POST", path, body.dump(), "application/json", bearer(token));
}

Answer CloudClient::postRaw(
    const std::string& path, const std::string& body, const std::string& contentType, const std::string& token)
{
    return send("POST", path, body, contentType, bearer(token));
}

Answer CloudClient::put(const std::string& path, const Json& body, const std::string& token)
{
    return send("PUT", path, body.dump(), "application/json", bearer(token));
}

Answer CloudClient::get(const std::string& path, const std::string& token)
{
    return send("GET", path, {}, {}, bearer(token));
}

Answer CloudClient::del(const std::string& path, const std::string& token)
{
    return send("DELETE", path, {}, {}, bearer(token));
}

std::vector<Json> readOutbox(const std::string& folder)
{
    std::vector<std::string> files;
    // A missing folder gives an empty list. Files are sorted by their full path, so the order is
    // the order of file names.
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            // Only .json files whose names do not start with a dot are read.
            if (entry.path().extension() == ".json" && name.front() != '.') {
                files.push_back(entry.path().string());
            }
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Json> mails;
    for (const auto& file : files) {
        // Json::parse throws on a file that is not valid JSON, which fails the calling test.
        mails.push_back(Json::parse(readFile(file)));
    }
    return mails;
}

std::optional<Json> lastMail(const std::string& folder, const std::string& to, const std::string& purpose)
{
    std::optional<Json> found;
    // Every mail is checked and later matches overwrite earlier ones, so the last match in name
    // order wins. A mail missing "to" or "purpose" compares as an empty string.
    for (auto& mail : readOutbox(folder)) {
        if (mail.value("to", "") == to && mail.value("purpose", "") == purpose) {
            found = std::move(mail);
        }
    }
    return found;
}

std::string encodeSegment(const std::string& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters, digits and - _ . ~ are kept; every other byte becomes %XX in upper-case hex.
        // For example, "a/b c?#%" becomes "a%2Fb%20c%3F%23%25".
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            // Multi-byte UTF-8 characters are escaped one byte at a time, so each byte gets its
            // own %XX.
            out += hex[byte & 15];
        }
    }
    return out;
}

void writeFile(const std::string& path, const std::string& content)
{
    // Creates the file or empties an existing one before writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace quillkey::cloud::test
