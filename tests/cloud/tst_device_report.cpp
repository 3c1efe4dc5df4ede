/*
 * Tests DeviceReporter end to end. A LocalCloud service receives real reports, which are read back
 * through the sqlite3 tool. A ScriptedHttpServer with canned replies checks the request shape, the
 * fallback to an installation id, reuse of a stored hardware id, concurrent first reports and
 * failures. Each Device bundles an in-memory secure store seeded with a document, a temporary
 * folder, a fake clock, the VaultStore built on them and a MemoryDeviceInfo whose probeAnswers
 * feed the hardware probe. initTestCase must start both servers before any test, and most tests
 * inspect the last request the scripted server recorded.
 */
#include "cloud/cloud_api_client.h"
#include "cloud/device_identity.h"
#include "cloud/device_reporter.h"
#include "local_cloud.h"
#include "platform/memory/memory_device_info.h"
#include "platform/memory/memory_secure_store.h"
#include "scripted_http_server.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;
using Reply = ScriptedHttpServer::Reply;

// Registers Reply with the meta-type system so that failure_data can use it as a column type.
Q_DECLARE_METATYPE(ScriptedHttpServer::Reply)

// QCOMPARE for JSON values, shown as their compact text.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(::quillkey::dumpJson(actual), ::quillkey::dumpJson(expected))

namespace {

// Reference hardware values; tests derive the expected id from these rather than from the padded
// or case-changed forms the probe answers with.
const QString kUuid = QStringLiteral("4C4C4544-0042-3510-8052-B4C04F384833");
const QString kSerial = QStringLiteral("PF2XK9QZ");

// One device: its document in an in-memory secure store, its description and its hardware probe.
struct Device
{
    // Writes the encoded seed under the storage key before the vault reads anything, so a test can
    // start with, for example, a stored installation id.
    explicit Device(const Json& seed = Json::object())
    {
        secure.setValue(SecureDocumentStorage::kStorageKey, SecureDocumentStorage::encode(seed));
    }

    // Reads one key through the vault and blocks until the task ends, returning the vault's
    // optional result as is.
    std::optional<QString> stored(const char* key) { return awaitTask(vault.getString(QString::fromLatin1(key))); }

    // Members are initialised in declaration order, so secure, folder and clock must stay above
    // vault, whose initializer uses all three.
    MemorySecureStore secure;
    QTemporaryDir folder;
    FakeClock clock {1714552200250};
    VaultStore vault {
        SecureDocumentStorage(secure, [path = folder.path()] { return std::optional<QString>(path); }), clock.clock()};
    MemoryDeviceInfo info;
};

Json bodyOf(const ScriptedHttpServer::Request& request)
{
    return parseJson(request.body);
}

QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (const auto& [key, value] : object.items()) {
        keys.append(fromStd(key));
    }
    return keys;
}

} // namespace

class TestDeviceReport : public QObject
{
    Q_OBJECT

private:
    LocalCloud m_cloud;
    ScriptedHttpServer m_server;

    // Points the endpoint at the scripted server and sets only the device report limit: 20 s by
    // default, 300 ms in failure so that a silent server times out quickly.
    CloudEndpoint scripted(std::chrono::milliseconds reportLimit = std::chrono::seconds(20)) const
    {
        CloudEndpoint endpoint;
        endpoint.baseUrl = m_server.baseUrl();
        endpoint.limits.deviceReport = reportLimit;
        return endpoint;
    }

    // The device rows the service stored: installation id → (user id or "", report text).
    QHash<QString, QPair<QString, QString>> storedDevices() const
    {
        // Runs sqlite3 read-only in JSON mode; mid(7) drops the first seven characters of the
        // database URL before it is passed as the file argument. A failed run, or one longer than
        // 30 s, logs a warning and yields an empty hash.
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-readonly"), QStringLiteral("-json"), m_cloud.databaseUrl().mid(7),
                QStringLiteral("SELECT installation_id, coalesce(user_id, '') AS user_id, report FROM devices")});
        if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0) {
            qWarning() << "sqlite3 failed:" << sqlite.readAllStandardError();
            return {};
        }
        QHash<QString, QPair<QString, QString>> devices;
        const QByteArray output = sqlite.readAllStandardOutput().trimmed();
        // Empty output means there are no rows, so it is returned as an empty hash instead of
        // being parsed.
        if (output.isEmpty()) {
            return devices;
        }
        for (const Json& row : parseJson(output)) {
            devices.insert(fromStd(row["installation_id"].get<std::string>()),
                {fromStd(row["user_id"].get<std::string>()), fromStd(row["report"].get<std::string>())});
        }
        return devices;
    }

    // Registers the address, takes the latest verify_email code the local cloud issued for it, and
    // verifies with that code. The result is empty when no code exists or the reply has no
    // access_token.
    QString signUp(const QString& email)
    {
        const QString password = QStringLiteral("correct horse battery");
        const CloudApiClient client(m_cloud.endpoint());
        (void)CloudApiClient::checkedObject(awaitTask(
            client.postJson(QStringLiteral("/api/auth/register"), {{"email", email}, {"password", password}}), 30000));
        const auto code = m_cloud.latestCode(email, QStringLiteral("verify_email"));
        if (!code) {
            return {};
        }
        const Json signedIn = CloudApiClient::checkedObject(
            awaitTask(client.postJson(QStringLiteral("/api/auth/verify-email"),
                          {{"email", email}, {"verification_code", *code}, {"password", password}}),
                30000));
        return fromStd(signedIn.value("access_token", std::string()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        QVERIFY(m_server.listen());
    }

    // The whole report as the service stores it, first without and then with a token.
    void reportStoredByService()
    {
        // The probe answers with a lower-case UUID and a padded serial; the expected id is derived
        // from kUuid and kSerial, which equal them after case folding and trimming.
        Device device;
        device.info.probeAnswers = {{kUuid.toLower(), QStringLiteral(" ") + kSerial + QStringLiteral("\r\n")}};
        DeviceReporter reporter(device.info, device.vault, m_cloud.endpoint(), device.clock.clock());
        awaitTask(reporter.report(QString()), 30000);

        const QString id = *deriveDeviceId(kUuid, kSerial);
        Json expected = Json::object();
        expected["installation_id"] = toStd(id);
        expected["platform"] = toStd(clientPlatform());
        expected["hostname"] = "desk-01.example.test";
        // 16384 MiB in bytes is 17179869184, more than a 32-bit int holds, hence the qint64
        // factor.
        expected["hardware_info"]
            = {{"architecture", "AMD64"}, {"processor_count", 8}, {"memory_bytes", qint64(16384) * 1048576},
                {"smbios_uuid", toStd(kUuid.toLower())}, {"board_serial", toStd(kSerial)}};
        expected["manufacturer"] = nullptr;
        expected["model"] = nullptr;
        expected["os_name"] = "Windows 11 Pro";
        expected["os_version"] = "23H2 (build 22631)";
        expected["is_physical_device"] = true;
        expected["identity_source"] = "hardware_sha256_v1";
        expected["app_version"] = "1.0.0";
        expected["app_build"] = "1";
        expected["locale"] = "zh-CN";
        expected["timezone_offset_minutes"] = 480;

        auto devices = storedDevices();
        QVERIFY(devices.contains(id));
        QCOMPARE(devices[id].first, QString());
        // Compared as text, so key order and formatting must match dumpJsonText exactly.
        QCOMPARE(devices[id].second, dumpJsonText(expected));
        // The time-zone offset must have been read at the fake clock's current moment.
        QCOMPARE(device.info.lastOffsetMoment(), device.clock.nowMs());
        // A usable hardware id is stored, and no installation id is created.
        QCOMPARE(device.stored(DeviceReporter::kHardwareIdKey), std::optional<QString>(id));
        QCOMPARE(device.stored(DeviceReporter::kInstallationIdKey), std::nullopt);

        // With the token of a signed-in user the service files the device under that user.
        const QString token = signUp(QStringLiteral("device-owner@example.test"));
        QVERIFY(!token.isEmpty());
        awaitTask(reporter.report(token), 30000);
        devices = storedDevices();
        QVERIFY(!devices[id].first.isEmpty());
        // Still one row: the second report files the same installation id under the user instead
        // of adding a device. The other tests send to the scripted server, not to this database.
        QCOMPARE(devices.size(), 1);
    }

    void requestShape_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("authorization"); // empty: no header
        QTest::newRow("no token") << QString() << QByteArray();
        QTest::newRow("token") << QStringLiteral("tok-123") << QByteArray("Bearer tok-123");
    }
    void requestShape()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, authorization);
        m_server.setReply(Reply::http(204, {}));
        Device device;
        DeviceReporter reporter(device.info, device.vault, scripted(), device.clock.clock());
        awaitTask(reporter.report(token));
        const auto& request = m_server.requests().constLast();
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.path, QByteArray("/api/devices/current"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // Without a token the header must be absent, not merely empty; with one it is "Bearer "
        // followed by the token.
        QCOMPARE(request.hasHeader("authorization"), !authorization.isEmpty());
        QCOMPARE(request.header("authorization"), authorization);
    }

    // Hardware that gives nothing usable: the installation id stands in and the junk stays out.
    void installationIdentity_data()
    {
        // An absent, blank or junk stored id is replaced by a fresh version-4 UUID; a usable one
        // is kept.
        QTest::addColumn<QString>("storedInstallationId"); // null: none stored
        QTest::addColumn<bool>("kept");
        QTest::newRow("first run") << QString() << false;
        QTest::newRow("blank stored") << QStringLiteral("  ") << false;
        QTest::newRow("junk stored") << QStringLiteral("00000000-0000-0000-0000-000000000000") << false;
        QTest::newRow("usable stored") << QStringLiteral("2f1c6a39-5d3e-4c41-9a0b-7e2d8c4f6a15") << true;
    }
    void installationIdentity()
    {
        QFETCH(QString, storedInstallationId);
        QFETCH(bool, kept);
        Json seed = Json::object();
        if (!storedInstallationId.isNull()) {
            seed[DeviceReporter::kInstallationIdKey] = toStd(storedInstallationId);
        }
        Device device(seed);
        // Both answers are junk in mixed case, so no hardware id can be derived.
        device.info.probeAnswers
            = {{QStringLiteral("ffffffff-FFFF-ffff-FFFF-ffffffffffff"), QStringLiteral("DEFAULT STRING")}};
        m_server.setReply(Reply::http(204, {}));
        DeviceReporter reporter(device.info, device.vault, scripted(), device.clock.clock());

        awaitTask(reporter.report(QString()));
        const Json first = bodyOf(m_server.requests().constLast());
        const auto installationId = device.stored(DeviceReporter::kInstallationIdKey);
        QVERIFY(installationId);
        if (kept) {
            QCOMPARE(*installationId, storedInstallationId);
        } else {
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                         .match(*installationId)
                         .hasMatch(),
                qPrintable(*installationId));
        }
        // The id sent is the installation id hashed alone. hardware_info carries only the three
        // general keys because the junk ids are left out, and no hardware id is stored.
        QCOMPARE(fromStd(first["installation_id"].get<std::string>()), *deriveDeviceId(*installationId, QString()));
        QCOMPARE_JSON(first["identity_source"], Json("installation_sha256_v1"));
        QCOMPARE(keysOf(first["hardware_info"]),
            QStringList(
                {QStringLiteral("architecture"), QStringLiteral("processor_count"), QStringLiteral("memory_bytes")}));
        QCOMPARE(device.stored(DeviceReporter::kHardwareIdKey), std::nullopt);

        // The next report keeps the id and writes nothing.
        const int writes = device.secure.writeCount();
        awaitTask(reporter.report(QString()));
        QCOMPARE_JSON(bodyOf(m_server.requests().constLast())["installation_id"], first["installation_id"]);
        QCOMPARE(device.secure.writeCount(), writes);
    }

    // Once the hardware was read, a later run whose probes fail still reports the hardware id.
    void hardwareIdOutlivesTheProbe()
    {
        Device device;
        // The first probe answers and the second gives nothing; the missing CPU architecture is
        // sent as JSON null.
        device.info.probeAnswers = {{kUuid, kSerial}, {}};
        device.info.cpuArchitecture = std::nullopt;
        m_server.setReply(Reply::http(204, {}));
        DeviceReporter reporter(device.info, device.vault, scripted(), device.clock.clock());

        awaitTask(reporter.report(QString()));
        const Json first = bodyOf(m_server.requests().constLast());
        QCOMPARE_JSON(first["installation_id"], Json(toStd(*deriveDeviceId(kUuid, kSerial))));
        QCOMPARE_JSON(first["hardware_info"]["architecture"], Json(nullptr));

        awaitTask(reporter.report(QString()));
        const Json second = bodyOf(m_server.requests().constLast());
        // A count of 2 shows the probe ran again. The id still comes from the stored hardware id,
        // while the raw ids are omitted because this probe returned none.
        QCOMPARE(device.info.probeCount(), 2);
        QCOMPARE_JSON(second["installation_id"], first["installation_id"]);
        QCOMPARE_JSON(second["identity_source"], Json("hardware_sha256_v1"));
        QVERIFY(!second["hardware_info"].contains("smbios_uuid"));
        QVERIFY(!second["hardware_info"].contains("board_serial"));
        QCOMPARE(device.stored(DeviceReporter::kInstallationIdKey), std::nullopt);
    }

    // Start-up and an immediate sign-in report at once on a first run without usable hardware:
    // both must send, and keep, one installation id.
    void concurrentFirstReports()
    {
        // Two reporters share one vault and one device info. Both report tasks are created before
        // either is awaited, so the two first-run reports are in flight together.
        Device device;
        m_server.setReply(Reply::http(204, {}));
        DeviceReporter atStart(device.info, device.vault, scripted(), device.clock.clock());
        DeviceReporter afterSignIn(device.info, device.vault, scripted(), device.clock.clock());
        const auto before = m_server.requests().size();

        auto both = [&]() -> QCoro::Task<> {
            auto first = atStart.report(QString());
            auto second = afterSignIn.report(QStringLiteral("tok"));
            co_await std::move(first);
            co_await std::move(second);
        };
        awaitTask(both());

        // Exactly two new requests, both carrying the id derived from the single stored
        // installation id.
        QCOMPARE(m_server.requests().size(), before + 2);
        const Json a = bodyOf(m_server.requests().at(before));
        const Json b = bodyOf(m_server.requests().at(before + 1));
        QCOMPARE_JSON(a["installation_id"], b["installation_id"]);
        const auto installationId = device.stored(DeviceReporter::kInstallationIdKey);
        QVERIFY(installationId);
        QCOMPARE_JSON(a["installation_id"], Json(toStd(*deriveDeviceId(*installationId, QString()))));
    }

    // Error statuses give a message containing the status code, whatever the body type; a server
    // that never answers hits the 300 ms report limit and gives the timeout message.
    void failure_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("500") << Reply::http(500, "{\"detail\":\"boom\"}", {{"Content-Type", "application/json"}})
                             << QStringLiteral("设备信息上报失败（500）");
        QTest::newRow("401 with an html body") << Reply::http(401, "<html></html>", {{"Content-Type", "text/html"}})
                                               << QStringLiteral("设备信息上报失败（401）");
        // The report's own limit, shortened here, ends a silent service.
        QTest::newRow("no answer") << Reply {ScriptedHttpServer::Behaviour::NeverAnswer, {}}
                                   << QStringLiteral("请求超时");
    }
    void failure()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, message);
        m_server.setReply(reply);
        Device device;
        DeviceReporter reporter(
            device.info, device.vault, scripted(std::chrono::milliseconds(300)), device.clock.clock());
        // report must throw AppError; reaching QFAIL means it completed normally.
        try {
            awaitTask(reporter.report(QString()));
            QFAIL("the report did not fail");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), message);
        }

        // What callers use: the failure ends up in the debug log, and nowhere else.
        const QString line = QStringLiteral("Device report failed: ") + message;
        // ignoreMessage both silences and requires this exact debug line, and reportAndLogFailure
        // has to complete without throwing.
        QTest::ignoreMessage(QtDebugMsg, qUtf8Printable(line));
        awaitTask(reportAndLogFailure(reporter, QString()));
    }
};

// Runs the test object without a GUI application; the moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestDeviceReport)
#include "tst_device_report.moc"
