#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillkey::cloud {

class ConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ListenAddress
{
    std::string host = "127.0.0.1";
    int port = 8787;
};

struct ServeConfig
{
    ListenAddress listen;
    std::string database; // sqlite:PATH or postgresql://…
    std::string tlsCert;
    std::string tlsKey;
    bool behindTlsProxy = false;
    std::string smtpUrl;
    std::string smtpUsername;
    std::string smtpPassword;
    std::string mailFrom;
    std::string mailOutbox;
    std::string dataKeyFile;
    std::string clockFile;
    int maxConnections = 0; // 0: chosen from the machine
    int hashConcurrency = 0; // 0: chosen from the machine
    int dbPoolSize = 0; // 0: chosen from the machine
    int maxAccounts = 1000; // account records per user
    bool logRequests = true;
    std::optional<ListenAddress> metricsListen; // GET /metrics, loopback only
};

struct BackupConfig
{
    std::string database;
    std::string to;
};

struct PublishConfig
{
    std::string database;
    std::string platform = "windows";
    std::string latest;
    std::string minSupported;
    std::string downloadUrl;
    std::string notes;
};

// Command-line options override the environment; every option has both forms,
// e.g. --listen ADDR and QUILLKEY_CLOUD_LISTEN=ADDR.
using Environment = std::map<std::string, std::string>;
[[nodiscard]] Environment processEnvironment();

[[nodiscard]] ServeConfig parseServe(const std::vector<std::string>& args, const Environment& env);
[[nodiscard]] std::string parseMigrate(const std::vector<std::string>& args, const Environment& env);
[[nodiscard]] BackupConfig parseBackup(const std::vector<std::string>& args, const Environment& env);
[[nodiscard]] PublishConfig parsePublish(const std::vector<std::string>& args, const Environment& env);

// Checks that only make sense together (TLS pair, non-loopback listening, clock file, mail).
void validateServe(const ServeConfig& config);

[[nodiscard]] ListenAddress parseListenAddress(const std::string& text);
[[nodiscard]] bool isLoopbackHost(const std::string& host);
// The per-user data folder: $XDG_DATA_HOME/quillkey-cloud or ~/.local/share/quillkey-cloud.
[[nodiscard]] std::string defaultDataFolder(const Environment& env);

[[nodiscard]] std::string usageText();
// The options of one command ("serve", "migrate", …); nothing for an unknown command.
[[nodiscard]] std::optional<std::string> commandHelp(const std::string& command);

} // namespace quillkey::cloud
