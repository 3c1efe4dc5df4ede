/*
 * Runs the cloud service binary as a child process for integration tests, keeping its database,
 * data key, mail outbox and clock file inside m_dir. start() writes the clock file, launches the
 * service on a port the system picks, and reads its stderr until a JSON "listening" event reports
 * that port; baseUrl() and endpoint() then point clients at it. Tests read codes from the mail
 * files in the outbox, shift the service's time by rewriting the clock file, and run admin
 * commands against the same database. stop() kills the process and is also called from the
 * destructor.
 */
#include "local_cloud.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/prctl.h>

namespace quillkey::test {

LocalCloud::LocalCloud()
    : LocalCloud(Options {})
{ }

LocalCloud::LocalCloud(Options options)
    : m_options(std::move(options))
{ }

LocalCloud::~LocalCloud()
{
    stop();
}

QString LocalCloud::binary()
{
    return QStringLiteral(QUILLKEY_CLOUD_BINARY);
}

QString LocalCloud::databaseUrl() const
{
    return QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("cloud.db"));
}

QString LocalCloud::outboxDir() const
{
    return m_dir.filePath(QStringLiteral("outbox"));
}

bool LocalCloud::start(QString* why)
{
    // The clock file is created holding 0 before launch, because the service is given its path;
    // advanceClock rewrites it later.
    QFile clock(m_dir.filePath(QStringLiteral("clock")));
    if (!clock.open(QIODevice::WriteOnly) || clock.write("0\n") < 0) {
        *why = QStringLiteral("cannot write the clock file");
        return false;
    }
    clock.close();
    // Port 0 lets the system choose a free port, which the service then reports in its listening
    // event.
    QStringList args {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
        QStringLiteral("--database"), databaseUrl(), QStringLiteral("--data-key-file"),
        m_dir.filePath(QStringLiteral("data.key")), QStringLiteral("--mail-outbox"), outboxDir(),
        QStringLiteral("--clock-file"), m_dir.filePath(QStringLiteral("clock")), QStringLiteral("--no-request-log")};
    // TLS flags are added only when a certificate path is set; baseUrl() switches to https on the
    // same test.
    if (!m_options.tlsCertFile.isEmpty()) {
        args << QStringLiteral("--tls-cert") << m_options.tlsCertFile << QStringLiteral("--tls-key")
             << m_options.tlsKeyFile;
    }
    args << m_options.extraArgs;
    m_process = std::make_unique<QProcess>();
    // The service dies with the test, even with a test that crashes or is killed.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded; only stderr is read for the listening event.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(binary(), args);
    if (!m_process->waitForStarted(30'000)) {
        *why = QStringLiteral("quillkey-cloud did not start: ") + m_process->errorString();
        return false;
    }
    QByteArray seen;
    const QDeadlineTimer deadline(60'000);
    // Waits at most 60 s overall, and at most 1 s per pass, so an exited process is noticed
    // quickly.
    while (!deadline.hasExpired()) {
        while (m_process->canReadLine()) {
            const QByteArray line = m_process->readLine();
            seen += line;
            if (line.contains("\"event\":\"listening\"")) {
                m_port = QJsonDocument::fromJson(line).object().value(QStringLiteral("port")).toInt();
                // Returns false if the listening line has no positive port.
                return m_port > 0;
            }
        }
        // Once the process has exited, gives up early and reports everything seen so far.
        if (m_process->state() != QProcess::Running) {
            break;
        }
        m_process->setReadChannel(QProcess::StandardError);
        // Switches reading to stderr so that canReadLine and readLine read the service's events.
        m_process->waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
    *why = QStringLiteral("quillkey-cloud did not report listening: ")
        + QString::fromUtf8(seen + m_process->readAllStandardError());
    return false;
}

void LocalCloud::stop()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Killed, then waited for, so no process is left running; the reset below also clears a
        // process that never started.
        m_process->kill();
        m_process->waitForFinished(10'000);
    }
    m_process.reset();
}

QString LocalCloud::baseUrl() const
{
    const QString scheme = m_options.tlsCertFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    return scheme + QStringLiteral("://127.0.0.1:") + QString::number(m_port);
}

CloudEndpoint LocalCloud::endpoint() const
{
    CloudEndpoint endpoint;
    endpoint.baseUrl = baseUrl();
    // Generous for a sanitizer build on a busy machine, yet far below the product's limits.
    endpoint.limits.auth = std::chrono::seconds(20);
    endpoint.limits.me = std::chrono::seconds(20);
    endpoint.limits.deviceReport = std::chrono::seconds(20);
    endpoint.limits.updateCheck = std::chrono::seconds(20);
    endpoint.limits.accounts = std::chrono::seconds(20);
    return endpoint;
}

namespace {

QList<QJsonObject> readMails(const QString& folder)
{
    QDir dir(folder);
    QList<QJsonObject> mails;
    // Files are sorted by name, and latestCode keeps the last match in this order; files that
    // cannot be opened are skipped, and unparsable JSON gives an empty object.
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            mails.append(QJsonDocument::fromJson(file.readAll()).object());
        }
    }
    return mails;
}

} // namespace

std::optional<QString> LocalCloud::latestCode(const QString& email, const QString& purpose) const
{
    // Stays empty when no mail matches both the address and the purpose.
    std::optional<QString> code;
    for (const QJsonObject& mail : readMails(outboxDir())) {
        if (mail.value(QStringLiteral("to")).toString() == email
            && mail.value(QStringLiteral("purpose")).toString() == purpose) {
            code = mail.value(QStringLiteral("code")).toString();
        }
    }
    return code;
}

int LocalCloud::mailCount(const QString& email, const QString& purpose) const
{
    int count = 0;
    for (const QJsonObject& mail : readMails(outboxDir())) {
        if (mail.value(QStringLiteral("to")).toString() == email
            && mail.value(QStringLiteral("purpose")).toString() == purpose) {
            ++count;
        }
    }
    return count;
}

void LocalCloud::advanceClock(qint64 seconds)
{
    // The offset adds up across calls: advanceClock(30) followed by advanceClock(15) writes 45,
    // and Truncate makes the file hold only that value.
    m_clockOffset += seconds;
    QFile clock(m_dir.filePath(QStringLiteral("clock")));
    if (clock.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        clock.write(QByteArray::number(m_clockOffset) + '\n');
    }
}

int LocalCloud::runAdmin(const QStringList& args, QString* output) const
{
    QProcess admin;
    admin.setProcessChannelMode(QProcess::MergedChannels);
    QStringList full = args;
    // args must hold at least the subcommand: {"cmd","x"} becomes {"cmd","--database",url,"x"}.
    full.insert(1, QStringLiteral("--database"));
    full.insert(2, databaseUrl());
    admin.start(binary(), full);
    // A start failure or a run longer than 60 s kills the process and returns -1.
    if (!admin.waitForFinished(60'000)) {
        admin.kill();
        admin.waitForFinished(5'000);
        return -1;
    }
    if (output != nullptr) {
        *output = QString::fromUtf8(admin.readAll());
    }
    // A crash returns -1 rather than an exit code.
    return admin.exitStatus() == QProcess::NormalExit ? admin.exitCode() : -1;
}

bool makeTestCertificate(const QString& dir, QString* why)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
            dir + QStringLiteral("/cert.pem")});
    if (!openssl.waitForFinished(60'000) || openssl.exitCode() != 0) {
        *why = QStringLiteral("openssl could not make a test certificate: ") + QString::fromUtf8(openssl.readAll());
        return false;
    }
    return true;
}

} // namespace quillkey::test
