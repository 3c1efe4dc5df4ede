#pragma once

#include "child_process.h"

#include <memory>
#include <string>

namespace quillkey::cloud::test {

// A throwaway PostgreSQL cluster in a temporary folder, listening on a free loopback port.
// PostgreSQL refuses to run as root, so as root it runs as the `postgres` user. The server
// process is a child of the test and dies with it.
class PgCluster
{
public:
    // The shared cluster of this test program, started on first use; nullptr (with `why` set)
    // when PostgreSQL is not installed.
    static PgCluster* shared(std::string* why);

    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Creates an empty database and gives its URL.
    std::string createDatabase();
    [[nodiscard]] std::string url(const std::string& database) const;

    static std::string binaryFolder();

private:
    PgCluster();
    void runAsOwner(const std::vector<std::string>& argv);

    std::string m_folder;
    int m_port = 0;
    int m_databases = 0;
    std::unique_ptr<ChildProcess> m_server;
};

} // namespace quillkey::cloud::test
