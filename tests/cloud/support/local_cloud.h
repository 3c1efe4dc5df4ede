#pragma once

#include "cloud/cloud_endpoint.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace quillkey::test {

// A real quillkey-cloud for one test: an ephemeral loopback port, SQLite and the mail outbox in a
// temporary folder, and a clock file the test moves. Stopped (killed) with the object.
class LocalCloud
{
public:
    struct Options
    {
        QString tlsCertFile; // serve HTTPS with this certificate and key
        QString tlsKeyFile;
        QStringList extraArgs;
    };

    LocalCloud();
    explicit LocalCloud(Options options);
    ~LocalCloud();
    LocalCloud(const LocalCloud&) = delete;
    LocalCloud& operator=(const LocalCloud&) = delete;

    // Starts the service and waits (at most 60 s) until it listens. On failure `why` says why.
    bool start(QString* why);
    void stop();

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] QString baseUrl() const;
    // An endpoint at this service with limits short enough for tests.
    [[nodiscard]] CloudEndpoint endpoint() const;
    [[nodiscard]] QString databaseUrl() const;
    [[nodiscard]] QString outboxDir() const;

    // The code of the latest mail to `email` for `purpose` ("verify_email" or "reset_password").
    [[nodiscard]] std::optional<QString> latestCode(const QString& email, const QString& purpose) const;
    [[nodiscard]] int mailCount(const QString& email, const QString& purpose) const;
    // Moves the service's clock forward.
    void advanceClock(qint64 seconds);
    // Runs `quillkey-cloud <args...>` against this service's database; gives the exit code.
    int runAdmin(const QStringList& args, QString* output = nullptr) const;

    // The service's binary, as built with the tests.
    [[nodiscard]] static QString binary();

private:
    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    qint64 m_clockOffset = 0;
};

// A self-signed certificate for 127.0.0.1 made with openssl in `dir` (cert.pem, key.pem).
bool makeTestCertificate(const QString& dir, QString* why);

} // namespace quillkey::test
