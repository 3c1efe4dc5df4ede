/*
 * Runs one of four subcommands named by the first argument: serve the app until a signal, migrate
 * the schema, back up an SQLite database, or publish an update policy. Each subcommand parses the
 * remaining arguments together with the process environment, opens only what it needs and logs one
 * event on success. Exit status is 0 on success or explicit help, 2 for no arguments, an unknown
 * command or a ConfigError, and 1 for any other exception.
 */
#include "app.h"
#include "build_info.h"
#include "clock.h"
#include "config.h"
#include "log.h"
#include "services/update_service.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/store.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <pthread.h>

using namespace quillkey::cloud;

namespace {

int serve(const std::vector<std::string>& args)
{
    // Signals are taken by sigwait below, never by whichever thread happens to run.
    sigset_t signals;
    // The mask must be set before the App is constructed and started, because threads created
    // afterwards inherit it; otherwise a SIGINT or SIGTERM could land on a worker thread and take
    // its default action of ending the process.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    App app(parseServe(args, processEnvironment()));
    app.start();
    int received = 0;
    // Blocks this thread until one of the two signals is pending; its number goes into the log
    // line, and only then is the app stopped.
    sigwait(&signals, &received);
    logEvent(LogLevel::Info, "stopping", {{"signal", received}});
    app.stop();
    return 0;
}

int migrate(const std::vector<std::string>& args)
{
    const auto store = openStore(parseMigrate(args, processEnvironment()), 1);
    const int applied = store->migrate();
    logEvent(LogLevel::Info, "migrated",
        {{"database", store->describe()}, {"applied", applied}, {"version", latestSchemaVersion()}});
    return 0;
}

int backup(const std::vector<std::string>& args)
{
    const auto config = parseBackup(args, processEnvironment());
    // Only SQLite files are copied here; a PostgreSQL URL is refused with the kUsePgDump message,
    // and a missing file fails with a ConfigError before openStore is ever called.
    if (isPostgresUrl(config.database)) {
        throw ConfigError(kUsePgDump);
    }
    if (!std::filesystem::exists(sqlitePath(config.database))) {
        throw ConfigError("no database at " + config.database);
    }
    const auto store = openStore(config.database, 1);
    store->backupTo(config.to);
    logEvent(LogLevel::Info, "backup_written", {{"database", store->describe()}, {"to", config.to}});
    return 0;
}

int publish(const std::vector<std::string>& args)
{
    const auto config = parsePublish(args, processEnvironment());
    const auto store = openStore(config.database, 1);
    // The schema is brought up to date before the policy row is written, so this command also
    // works on a database that has not been migrated yet.
    store->migrate();
    UpdateService::publish(*store, config, SystemClock().now());
    logEvent(LogLevel::Info, "update_published",
        {{"platform", config.platform}, {"latest", config.latest}, {"min_supported", config.minSupported}});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // With no arguments at all, usage is printed but the exit status is 2; asking for help
    // explicitly exits 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << usageText();
        return args.empty() ? 2 : 0;
    }
    // Accepted only as the sole argument; the version text is assembled from build macros as
    // adjacent string literals at compile time.
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "quillkey-cloud " QUILLKEY_BUILD_VERSION " (build " QUILLKEY_BUILD_NUMBER ", " QUILLKEY_BUILD_ID
                     ")\n";
        return 0;
    }
    const auto command = args[0];
    args.erase(args.begin());
    // A help flag anywhere after the command prints that command's help; if commandHelp knows no
    // help for it, the flag is left in args and the command's own parser sees it.
    if (std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })
        != args.end()) {
        if (const auto help = commandHelp(command)) {
            std::cout << *help;
            return 0;
        }
    }
    try {
        // Runs only for real commands, after help and version have been answered.
        initProcess();
        if (command == "serve") {
            return serve(args);
        }
        if (command == "migrate") {
            return migrate(args);
        }
        if (command == "backup") {
            return backup(args);
        }
        if (command == "publish-update") {
            return publish(args);
        }
        std::cerr << "quillkey-cloud: unknown command " << command << "\n\n" << usageText();
        return 2;
    } catch (const ConfigError& error) {
        logEvent(LogLevel::Error, "bad_configuration", {{"error", error.what()}});
        return 2;
    } catch (const std::exception& error) {
        logEvent(LogLevel::Error, "failed", {{"error", error.what()}});
        return 1;
    }
}
