/*
 * Turns the command line and environment into the settings of the serve, migrate, backup and
 * publish-update commands. Each command has a table of options; collect merges environment values
 * with arguments into a map keyed by flag, the parse functions read that map and fill in defaults,
 * and validateServe checks the combinations of a finished ServeConfig separately (App's
 * constructor calls it). describe renders the same tables as help text, so a flag added to a table
 * is both accepted and documented.
 */
#include "config.h"

#include <algorithm>
#include <arpa/inet.h>
#include <thread>
#include <unistd.h>

// Walked by processEnvironment.
extern char** environ;

namespace quillkey::cloud {

namespace {

// One row of an option table: a null env means the option is read only from the command line, and
// takesValue false makes it a switch stored as "1".
struct Option
{
    const char* flag;
    const char* env;
    bool takesValue;
    const char* help;
};

// clang-format off
const Option kServeOptions[] = {
    { "--listen", "QUILLKEY_CLOUD_LISTEN", true, "HOST:PORT to listen on (default 127.0.0.1:8787)" },
    { "--database", "QUILLKEY_CLOUD_DATABASE", true, "sqlite:PATH or postgresql://… (default: SQLite in the data folder)" },
    { "--tls-cert", "QUILLKEY_CLOUD_TLS_CERT", true, "PEM certificate chain; serves HTTPS together with --tls-key" },
    { "--tls-key", "QUILLKEY_CLOUD_TLS_KEY", true, "PEM private key" },
    { "--behind-tls-proxy", "QUILLKEY_CLOUD_BEHIND_TLS_PROXY", false, "plain HTTP behind a TLS proxy: allows a non-loopback address, trusts X-Forwarded-For" },
    { "--smtp", "QUILLKEY_CLOUD_SMTP", true, "smtp://HOST:PORT (STARTTLS) or smtps://HOST:PORT; credentials from QUILLKEY_CLOUD_SMTP_USERNAME / QUILLKEY_CLOUD_SMTP_PASSWORD" },
    { "--mail-from", "QUILLKEY_CLOUD_MAIL_FROM", true, "sender address of the mails" },
    { "--mail-outbox", "QUILLKEY_CLOUD_MAIL_OUTBOX", true, "DIR: write every mail as a JSON file instead of sending it (development)" },
    { "--data-key-file", "QUILLKEY_CLOUD_DATA_KEY_FILE", true, "32-byte key sealing the stored secrets (created 0600 when absent)" },
    { "--clock-file", "QUILLKEY_CLOUD_CLOCK_FILE", true, "file holding seconds added to the clock (tests; loopback only)" },
    { "--max-connections", "QUILLKEY_CLOUD_MAX_CONNECTIONS", true, "open connections served at once (default from the machine)" },
    { "--hash-concurrency", "QUILLKEY_CLOUD_HASH_CONCURRENCY", true, "password hashes computed at once (default: half the cores)" },
    { "--db-pool-size", "QUILLKEY_CLOUD_DB_POOL_SIZE", true, "database connections (default from the machine)" },
    { "--max-accounts", "QUILLKEY_CLOUD_MAX_ACCOUNTS", true, "account records one user may store (default 1000)" },
    { "--no-request-log", "QUILLKEY_CLOUD_NO_REQUEST_LOG", false, "do not log one line per request" },
    { "--metrics-listen", "QUILLKEY_CLOUD_METRICS_LISTEN", true, "HOST:PORT (loopback) serving GET /metrics in the Prometheus text format" },
};

const Option kMigrateOptions[] = {
    { "--database", "QUILLKEY_CLOUD_DATABASE", true, "sqlite:PATH or postgresql://…" },
};

const Option kBackupOptions[] = {
    { "--database", "QUILLKEY_CLOUD_DATABASE", true, "sqlite:PATH (PostgreSQL: use pg_dump)" },
    { "--to", nullptr, true, "FILE: the new SQLite file of the copy (must not exist)" },
};

const Option kPublishOptions[] = {
    { "--database", "QUILLKEY_CLOUD_DATABASE", true, "sqlite:PATH or postgresql://…" },
    { "--platform", "QUILLKEY_CLOUD_PLATFORM", true, "platform the policy applies to (default windows)" },
    { "--latest", nullptr, true, "latest version, e.g. 1.4.0" },
    { "--min-supported", nullptr, true, "oldest version still allowed to run" },
    { "--download-url", nullptr, true, "https:// address of the download" },
    { "--notes", nullptr, true, "release notes shown to users" },
};
// clang-format on

template<std::size_t N>
std::map<std::string, std::string> collect(
    const Option (&options)[N], const std::vector<std::string>& args, const Environment& env)
{
    // Maps a flag such as "--listen" to its text.
    std::map<std::string, std::string> values;
    // The environment goes first so that any argument given afterwards overrides it; empty
    // environment values are skipped.
    for (const auto& option : options) {
        if (option.env == nullptr) {
            continue;
        }
        const auto found = env.find(option.env);
        if (found != env.end() && !found->second.empty()) {
            values[option.flag] = found->second;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const auto* option = std::find_if(
            std::begin(options), std::end(options), [&](const Option& candidate) { return name == candidate.flag; });
        // Names must match exactly; prefixes and options of other commands are refused.
        if (option == std::end(options)) {
            throw ConfigError("unknown option " + name);
        }
        if (!option->takesValue) {
            if (inlineValue) {
                throw ConfigError(name + " takes no value");
            }
            // insert_or_assign lets a switch on the command line replace an environment value such
            // as "0".
            values.insert_or_assign(name, std::string("1"));
            continue;
        }
        if (inlineValue) {
            values[name] = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: "--database --listen" makes
            // "--listen" the database.
            values[name] = args[++i];
        } else {
            throw ConfigError(name + " needs a value");
        }
    }
    return values;
}

// Absent and empty are the same here, so "--tls-cert=" behaves as if the flag were not given.
std::string value(const std::map<std::string, std::string>& values, const std::string& flag)
{
    const auto found = values.find(flag);
    return found == values.end() ? std::string() : found->second;
}

bool flagSet(const std::map<std::string, std::string>& values, const std::string& flag)
{
    const auto text = value(values, flag);
    // Case-sensitive: "0", "false" and "no" switch off, while "FALSE" or "off" count as on.
    return !text.empty() && text != "0" && text != "false" && text != "no";
}

int positiveNumber(const std::map<std::string, std::string>& values, const std::string& flag)
{
    // 0 stands for "not given", which every caller replaces with a default.
    const auto text = value(values, flag);
    if (text.empty()) {
        return 0;
    }
    try {
        std::size_t used = 0;
        const int number = std::stoi(text, &used);
        // "12abc" fails because not all text was used, and "0" or "-3" fail the sign test; a
        // number too large for int makes stoi throw, which lands in the same error.
        if (used == text.size() && number > 0) {
            return number;
        }
    } catch (const std::exception&) { }
    throw ConfigError(flag + " must be a positive number");
}

// Throws through defaultDataFolder when neither XDG_DATA_HOME nor HOME is set.
std::string defaultDatabase(const Environment& env)
{
    return "sqlite:" + defaultDataFolder(env) + "/quillkey-cloud.db";
}

// Help lines with the flag column padded to 26 characters: "  --listen VALUE" is 16 long and gets
// 10 spaces, and a longer left part gets a single space.
template<std::size_t N> std::string describe(const Option (&options)[N])
{
    std::string text;
    for (const auto& option : options) {
        std::string left = std::string("  ") + option.flag + (option.takesValue ? " VALUE" : "");
        text += left + std::string(left.size() < 26 ? 26 - left.size() : 1, ' ') + option.help;
        if (option.env != nullptr) {
            text += std::string(" [") + option.env + "]";
        }
        text += "\n";
    }
    return text;
}

} // namespace

Environment processEnvironment()
{
    Environment env;
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; entries without '=' are
    // skipped.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    return env;
}

std::string defaultDataFolder(const Environment& env)
{
    // XDG_DATA_HOME wins over HOME, and an empty value counts as unset.
    if (const auto found = env.find("XDG_DATA_HOME"); found != env.end() && !found->second.empty()) {
        return found->second + "/quillkey-cloud";
    }
    if (const auto found = env.find("HOME"); found != env.end() && !found->second.empty()) {
        return found->second + "/.local/share/quillkey-cloud";
    }
    throw ConfigError("neither XDG_DATA_HOME nor HOME is set; give --database and --data-key-file");
}

ListenAddress parseListenAddress(const std::string& text)
{
    ListenAddress address;
    std::string portText;
    // Bracketed IPv6: "[::1]:8080" gives host "::1" and port "8080"; the ']' must be followed
    // directly by ':'.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw ConfigError("listen address must be HOST:PORT or [IPv6]:PORT");
        }
        address.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        // The last colon splits, so ":80" (empty host) is refused while "host:" reaches stoi and
        // fails there.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            throw ConfigError("listen address must be HOST:PORT");
        }
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    try {
        std::size_t used = 0;
        address.port = std::stoi(portText, &used);
        // Port 0 to 65535 inclusive, with no trailing text.
        if (used != portText.size() || address.port < 0 || address.port > 65535) {
            throw ConfigError("bad port");
        }
    } catch (const std::exception&) {
        throw ConfigError("listen port must be a number from 0 to 65535");
    }
    return address;
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "::1") {
        return true;
    }
    in_addr address {};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return (ntohl(address.s_addr) >> 24) == 127;
    }
    return false;
}

ServeConfig parseServe(const std::vector<std::string>& args, const Environment& env)
{
    const auto values = collect(kServeOptions, args, env);
    ServeConfig config;
    // Without --listen the default of ServeConfig stays.
    if (const auto listen = value(values, "--listen"); !listen.empty()) {
        config.listen = parseListenAddress(listen);
    }
    config.database = value(values, "--database");
    config.tlsCert = value(values, "--tls-cert");
    config.tlsKey = value(values, "--tls-key");
    config.behindTlsProxy = flagSet(values, "--behind-tls-proxy");
    config.smtpUrl = value(values, "--smtp");
    config.mailFrom = value(values, "--mail-from");
    config.mailOutbox = value(values, "--mail-outbox");
    config.dataKeyFile = value(values, "--data-key-file");
    config.clockFile = value(values, "--clock-file");
    config.maxConnections = positiveNumber(values, "--max-connections");
    config.hashConcurrency = positiveNumber(values, "--hash-concurrency");
    config.dbPoolSize = positiveNumber(values, "--db-pool-size");
    // The default maximum stays unless a positive number was given.
    if (const int maxAccounts = positiveNumber(values, "--max-accounts"); maxAccounts > 0) {
        config.maxAccounts = maxAccounts;
    }
    config.logRequests = !flagSet(values, "--no-request-log");
    if (const auto metrics = value(values, "--metrics-listen"); !metrics.empty()) {
        config.metricsListen = parseListenAddress(metrics);
    }
    // SMTP credentials come only from the environment, never from the command line.
    if (const auto found = env.find("QUILLKEY_CLOUD_SMTP_USERNAME"); found != env.end()) {
        // Unlike options read by collect, these are taken even when empty.
        config.smtpUsername = found->second;
    }
    if (const auto found = env.find("QUILLKEY_CLOUD_SMTP_PASSWORD"); found != env.end()) {
        config.smtpPassword = found->second;
    }
    // Defaults are filled only after all flags, so a missing HOME matters only when --database or
    // --data-key-file is left out.
    if (config.database.empty()) {
        config.database = defaultDatabase(env);
    }
    if (config.dataKeyFile.empty()) {
        config.dataKeyFile = defaultDataFolder(env) + "/data.key";
    }
    // hardware_concurrency may report 0; treating that as one core keeps the divisions below at
    // least 1.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    if (config.hashConcurrency == 0) {
        // 8 cores give 4 hashes at once; one core gives 1/2 = 0, raised to 1.
        config.hashConcurrency = static_cast<int>(std::max(1U, cores / 2));
    }
    if (config.dbPoolSize == 0) {
        // SQLite readers are cheap and run in parallel under WAL; PostgreSQL connections are not.
        config.dbPoolSize
            = config.database.rfind("sqlite:", 0) == 0 ? 16 : static_cast<int>(std::clamp(cores * 2, 4U, 16U));
    }
    if (config.maxConnections == 0) {
        config.maxConnections = 1024;
    }
    return config;
}

// Kept apart from parseServe so that a ServeConfig built in code is checked the same way as one
// from the command line.
void validateServe(const ServeConfig& config)
{
    // Certificate and key both or neither.
    if (config.tlsCert.empty() != config.tlsKey.empty()) {
        throw ConfigError("--tls-cert and --tls-key go together");
    }
    const bool tls = !config.tlsCert.empty();
    const bool loopback = isLoopbackHost(config.listen.host);
    // Plain HTTP leaves loopback only with --behind-tls-proxy.
    if (!tls && !loopback && !config.behindTlsProxy) {
        throw ConfigError("refusing plain HTTP on the non-loopback address " + config.listen.host
            + ": give --tls-cert/--tls-key, or --behind-tls-proxy when a TLS proxy terminates HTTPS");
    }
    if (!config.clockFile.empty() && !loopback) {
        throw ConfigError("--clock-file is for tests and is accepted only on a loopback address");
    }
    if (config.metricsListen && !isLoopbackHost(config.metricsListen->host)) {
        throw ConfigError("--metrics-listen is accepted only on a loopback address (the figures are for the operator)");
    }
    // Both given or neither given are refused alike.
    if (config.smtpUrl.empty() == config.mailOutbox.empty()) {
        throw ConfigError("give exactly one of --smtp URL and --mail-outbox DIR");
    }
    if (!config.smtpUrl.empty()) {
        if (config.smtpUrl.rfind("smtp://", 0) != 0 && config.smtpUrl.rfind("smtps://", 0) != 0) {
            throw ConfigError("--smtp must be an smtp:// or smtps:// URL");
        }
        const auto authority = config.smtpUrl.substr(config.smtpUrl.find("://") + 3);
        if (authority.substr(0, authority.find('/')).find('@') != std::string::npos) {
            throw ConfigError("put SMTP credentials in QUILLKEY_CLOUD_SMTP_USERNAME and QUILLKEY_CLOUD_SMTP_PASSWORD, "
                              "not in the URL");
        }
        if (config.mailFrom.empty()) {
            throw ConfigError("--mail-from is needed with --smtp");
        }
    }
}

// Returns only the database address, defaulting like serve.
std::string parseMigrate(const std::vector<std::string>& args, const Environment& env)
{
    const auto values = collect(kMigrateOptions, args, env);
    const auto database = value(values, "--database");
    return database.empty() ? defaultDatabase(env) : database;
}

BackupConfig parseBackup(const std::vector<std::string>& args, const Environment& env)
{
    const auto values = collect(kBackupOptions, args, env);
    BackupConfig config;
    config.database = value(values, "--database");
    if (config.database.empty()) {
        config.database = defaultDatabase(env);
    }
    // --to has no environment variable, so it must come from the command line.
    config.to = value(values, "--to");
    if (config.to.empty()) {
        throw ConfigError("backup needs --to FILE");
    }
    return config;
}

PublishConfig parsePublish(const std::vector<std::string>& args, const Environment& env)
{
    const auto values = collect(kPublishOptions, args, env);
    PublishConfig config;
    config.database = value(values, "--database");
    if (config.database.empty()) {
        config.database = defaultDatabase(env);
    }
    if (const auto platform = value(values, "--platform"); !platform.empty()) {
        config.platform = platform;
    }
    config.latest = value(values, "--latest");
    config.minSupported = value(values, "--min-supported");
    config.downloadUrl = value(values, "--download-url");
    config.notes = value(values, "--notes");
    // Only these two are checked here; the rest may stay empty.
    if (config.latest.empty() || config.minSupported.empty()) {
        throw ConfigError("publish-update needs --latest and --min-supported");
    }
    return config;
}

// nullopt for any command name not listed, so the caller decides what to print then.
std::optional<std::string> commandHelp(const std::string& command)
{
    const std::string intro = "options are also read from the environment variable in brackets\n";
    if (command == "serve") {
        return "usage: quillkey-cloud serve [options]\n" + intro + describe(kServeOptions);
    }
    if (command == "migrate") {
        return "usage: quillkey-cloud migrate [options]\n" + intro + describe(kMigrateOptions);
    }
    if (command == "publish-update") {
        return "usage: quillkey-cloud publish-update [options]\n" + intro + describe(kPublishOptions);
    }
    if (command == "backup") {
        return "usage: quillkey-cloud backup --to FILE [options]\n"
               "a consistent copy of a SQLite database, also while the service runs; keep the data key file\n"
               "with it, without the key the stored secrets cannot be opened\n"
            + intro + describe(kBackupOptions);
    }
    return std::nullopt;
}

// The general usage lists every command but shows option tables for serve and publish-update only.
std::string usageText()
{
    return "usage: quillkey-cloud serve [options]\n"
           "       quillkey-cloud migrate [--database URL]\n"
           "       quillkey-cloud backup --to FILE [--database URL]\n"
           "       quillkey-cloud publish-update --latest V --min-supported V --download-url URL --notes TEXT\n"
           "                                     [--platform windows] [--database URL]\n"
           "\nserve options (each also read from the environment variable in brackets):\n"
        + describe(kServeOptions) + "\npublish-update options:\n" + describe(kPublishOptions);
}

} // namespace quillkey::cloud
