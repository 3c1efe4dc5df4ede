/*
 * Runs a private PostgreSQL server for the whole test program and hands out fresh databases on it.
 * shared() checks once for the server binaries and builds the only PgCluster. The constructor
 * creates a temporary folder, runs initdb through runAsOwner, starts postgres as a ChildProcess on
 * a free loopback port and polls until it answers. createDatabase then makes a uniquely named
 * database per call. When running as root, every server program runs as the postgres account,
 * which clusterOwner looks up. The destructor shuts the server down in stages and removes the
 * folder.
 */
#include "pg_cluster.h"

#include <csignal>
#include <filesystem>
#include <libpq-fe.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillkey::cloud::test {

namespace {

struct Owner
{
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
};

// Gives no user or group when the test is not root, so the programs run as the current user. As
// root, it gives the postgres account, or throws if that account does not exist.
Owner clusterOwner()
{
    if (::geteuid() != 0) {
        return {};
    }
    const passwd* entry = ::getpwnam("postgres");
    if (entry == nullptr) {
        throw std::runtime_error("running as root and there is no postgres user to run PostgreSQL as");
    }
    return Owner {entry->pw_uid, entry->pw_gid};
}

} // namespace

std::string PgCluster::binaryFolder()
{
    // A non-empty QUILLKEY_PG_BINDIR selects the binaries; otherwise the fixed default folder is
    // used.
    if (const char* folder = std::getenv("QUILLKEY_PG_BINDIR"); folder != nullptr && *folder != '\0') {
        return folder;
    }
    return "/usr/lib/postgresql/15/bin";
}

PgCluster* PgCluster::shared(std::string* why)
{
    static std::unique_ptr<PgCluster> cluster;
    static std::string failure;
    static bool tried = false;
    // The check runs only on the first call. tried is set before construction, so a constructor
    // that throws passes its exception to that first caller, and later calls do not retry.
    if (!tried) {
        tried = true;
        if (!std::filesystem::exists(binaryFolder() + "/initdb")
            || !std::filesystem::exists(binaryFolder() + "/postgres")) {
            failure = "PostgreSQL binaries not found in " + binaryFolder() + " (install postgresql, see scripts/setup)";
        } else {
            cluster.reset(new PgCluster());
        }
    }
    // why is filled only when there is no cluster. Callers may pass nullptr.
    if (!cluster && why != nullptr) {
        *why = failure;
    }
    return cluster.get();
}

void PgCluster::runAsOwner(const std::vector<std::string>& argv)
{
    const auto owner = clusterOwner();
    ChildProcess::Options options;
    options.uid = owner.uid;
    options.gid = owner.gid;
    options.env["LC_ALL"] = "C";
    // The command's standard output goes to setup.log. Its standard error goes through the pipe
    // and ends up in the exception message on failure.
    options.stdoutFile = m_folder + "/setup.log";
    // Runs the command to its end with up to 120 s. A command still running then gets exit code
    // -1, which counts as a failure.
    const auto result = runToCompletion(argv, options, std::chrono::seconds(120));
    if (result.exitCode != 0) {
        throw std::runtime_error(argv[0] + " failed: " + result.output);
    }
}

PgCluster::PgCluster()
{
    char pattern[] = "/tmp/quillkey-pg-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the real folder name.
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder for PostgreSQL");
    }
    m_folder = pattern;
    const auto owner = clusterOwner();
    if (owner.uid) {
        // As root, the folder is given to the postgres account so it can create the data folder,
        // logs and socket inside it.
        if (::chown(m_folder.c_str(), *owner.uid, *owner.gid) != 0) {
            throw std::runtime_error("cannot hand the PostgreSQL folder to the postgres user");
        }
    }
    const auto data = m_folder + "/data";
    // Trust authentication lets the URL from url() connect as quillkey with no password.
    runAsOwner({binaryFolder() + "/initdb", "-D", data, "-U", "quillkey", "-A", "trust", "-E", "UTF8", "--locale=C",
        "--no-sync"});
    // The port is only known to be free at this moment, so the server's start can still fail if
    // another process takes it first.
    m_port = freeLoopbackPort();
    ChildProcess::Options options;
    options.uid = owner.uid;
    options.gid = owner.gid;
    options.env["LC_ALL"] = "C";
    // SIGQUIT is PostgreSQL's immediate shutdown: it takes its own children with it.
    options.deathSignal = SIGQUIT;
    // With a stderr file, the pipe closes at exec, so the server's messages are only in
    // server.log.
    options.stderrFile = m_folder + "/server.log";
    // The -k option puts the server's Unix socket in the temporary folder. The -c settings turn
    // off durability work, which a throwaway cluster does not need.
    m_server = std::make_unique<ChildProcess>(
        std::vector<std::string> {binaryFolder() + "/postgres", "-D", data, "-p", std::to_string(m_port), "-k",
            m_folder, "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
            "full_page_writes=off", "-c", "max_connections=300", "-c", "logging_collector=off"},
        options);
    const auto conninfo = url("postgres");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 50 ms for up to 60 s. A zero-limit wait returns a status only if the server has
    // already exited, which also ends the wait with an error.
    while (PQping(conninfo.c_str()) != PQPING_OK) {
        if (std::chrono::steady_clock::now() > deadline || m_server->wait(std::chrono::milliseconds(0))) {
            throw std::runtime_error("PostgreSQL did not start; see " + m_folder + "/server.log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PgCluster::~PgCluster()
{
    if (m_server) {
        // SIGINT asks for a fast shutdown. If the server is still running after 20 s, SIGQUIT
        // forces an immediate one. If even that fails, resetting m_server kills it with SIGKILL.
        m_server->signal(SIGINT); // fast shutdown
        if (!m_server->wait(std::chrono::seconds(20))) {
            m_server->signal(SIGQUIT);
            (void)m_server->wait(std::chrono::seconds(5));
        }
        m_server.reset();
    }
    std::error_code ignored;
    // Removing the folder deletes the data, the logs and the socket. Errors are ignored so the
    // destructor does not throw.
    std::filesystem::remove_all(m_folder, ignored);
}

std::string PgCluster::url(const std::string& database) const
{
    // No password is in the URL, because initdb set up trust authentication.
    return "postgresql://quillkey@127.0.0.1:" + std::to_string(m_port) + "/" + database;
}

std::string PgCluster::createDatabase()
{
    // The name holds only letters, digits and underscores, so it needs no quoting in SQL. For
    // example, the third call in process 4321 makes test_4321_3.
    const auto name = "test_" + std::to_string(::getpid()) + "_" + std::to_string(++m_databases);
    // Connects to the postgres database that initdb creates, because CREATE DATABASE has to run
    // from a connection to some existing database.
    PGconn* connection = PQconnectdb(url("postgres").c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        std::string message = PQerrorMessage(connection);
        PQfinish(connection);
        throw std::runtime_error("cannot reach the test cluster: " + message);
    }
    PGresult* result = PQexec(connection, ("CREATE DATABASE " + name).c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // The message is copied before PQclear frees the result it points into.
    std::string message = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
    if (!ok) {
        throw std::runtime_error("CREATE DATABASE failed: " + message);
    }
    return url(name);
}

} // namespace quillkey::cloud::test
