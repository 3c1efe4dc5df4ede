/*
 * Runs the app's full composition against a local cloud service, started once for the whole run,
 * and checks where the startup gate ends up: an offline start, whose e-mail wins for a stored
 * session, and a forced update that blocks until it is lifted. A message handler copies every log
 * line into s_logged, and init() clears it before each test, so a test can count the failed update
 * checks it caused. App seeds an in-memory secure store, hands it to AppContext and starts the
 * gate in its constructor. publish sets, through the cloud's admin command, the update policy that
 * the next check will see.
 */
#include "app/app_context.h"
#include "cloud/device_identity.h"
#include "platform/memory/memory_device_info.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "support/await_task.h"
#include "sync/cloud_user.h"

#include <QTcpServer>
#include <QTest>

using namespace quillkey;
using namespace Qt::Literals::StringLiterals;

namespace {

// Every line the start writes to the log.
QStringList s_logged;
// Holds the handler that was installed before initTestCase, so recordMessage can pass messages on
// and cleanupTestCase can put it back.
QtMessageHandler s_previousHandler = nullptr;
// Records the text first, then forwards it, so QTest's own output still shows every message.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    s_logged.append(text);
    if (s_previousHandler) {
        s_previousHandler(type, context, text);
    }
}

// Counts only lines from the current test function or data row, because init() empties s_logged
// before each one.
int linesStartingWith(const QString& prefix)
{
    return static_cast<int>(std::count_if(
        s_logged.cbegin(), s_logged.cend(), [&prefix](const QString& line) { return line.startsWith(prefix); }));
}

// The app's composition over an in-memory secure store, talking to `endpoint`.
struct App
{
    // Non-owning: the unique_ptr is moved into the platform two steps later, so tests reach the
    // store through this pointer.
    MemorySecureStore* secureStore = nullptr;
    std::unique_ptr<AppContext> context;

    // Construction already calls start(), so a test only has to wait for a state.
    App(const CloudEndpoint& endpoint, const QString& document = {}, const QString& version = u"1.0.0"_s)
    {
        AppContext::Platform platform;
        auto memory = std::make_unique<MemorySecureStore>();
        secureStore = memory.get();
        // An empty document leaves the key unset, so the gate sees no stored session at all rather
        // than an empty one.
        if (!document.isEmpty()) {
            secureStore->setValue(SecureDocumentStorage::kStorageKey, document);
        }
        platform.secureStore = std::move(memory);
        platform.deviceInfo = std::make_unique<MemoryDeviceInfo>();
        context = std::make_unique<AppContext>(std::move(platform), version, endpoint);
        context->gate()->start();
    }
    StartupGate& gate() { return *context->gate(); }
};

QString session(const QString& token, const QString& email)
{
    return u"{\"auth_access_token_v1\":\"%1\",\"auth_user_email_v1\":\"%2\"}"_s.arg(token, email);
}

} // namespace

class TestCloudStart : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by all tests, so users and published update policies
    // persist from one test to the next.
    test::LocalCloud m_cloud;

    void publish(const QString& latest, const QString& minSupported)
    {
        QString output;
        const int status = m_cloud.runAdmin({u"publish-update"_s, u"--platform"_s, clientPlatform(), u"--latest"_s,
                                                latest, u"--min-supported"_s, minSupported, u"--download-url"_s,
                                                u"https://downloads.example.test/quillkey"_s, u"--notes"_s, u"修复"_s},
            &output);
        // A non-zero exit status fails with the admin command's output as the message.
        QVERIFY2(status == 0, qPrintable(output));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        // If the local cloud cannot start, initTestCase fails and none of the tests run.
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        s_previousHandler = qInstallMessageHandler(recordMessage);
    }
    void cleanupTestCase() { qInstallMessageHandler(s_previousHandler); }
    void init() { s_logged.clear(); }

    // Nothing answers on the port: the start ends on the home screen, offline, with one log line.
    void serviceDownStillStarts_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("no token") << QString() << false;
        QTest::newRow("stored session") << session(u"t0k3n"_s, u"stored@example.com"_s) << true;
    }
    void serviceDownStillStarts()
    {
        QFETCH(QString, document);
        QFETCH(bool, signedIn);
        // Listens on a free ephemeral port and then closes it, so the endpoint points at a port
        // where nothing answers.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        App app(CloudEndpoint {u"http://127.0.0.1:%1"_s.arg(port)}, document);
        QTRY_COMPARE_WITH_TIMEOUT(app.gate().state(), StartupGate::Ready, 20000);
        QCOMPARE(app.gate().signedIn(), signedIn);
        QCOMPARE(app.gate().signedInEmail(), signedIn ? u"stored@example.com"_s : QString());
        // Exactly one failure line is logged for the whole start, not one per attempt.
        QCOMPARE(linesStartingWith(u"Mandatory update check failed: "_s), 1);
    }

    // A token the service no longer knows keeps the stored session shown; a valid one takes the
    // service's address.
    void theServiceDecidesTheAddressWhenItKnowsTheToken()
    {
        // The timestamp makes the address new on each run, because the shared cloud keeps its
        // users.
        test::CloudUser user(m_cloud, u"start-%1@example.com"_s.arg(QDateTime::currentMSecsSinceEpoch()));
        test::awaitTask(user.signUp(), 20000);

        // The service rejects this token, so the stored e-mail stays on show and the session is
        // kept.
        App expired(m_cloud.endpoint(), session(u"expired-token"_s, u"old@example.com"_s));
        QTRY_COMPARE_WITH_TIMEOUT(expired.gate().state(), StartupGate::Ready, 20000);
        QVERIFY(expired.gate().signedIn());
        QCOMPARE(expired.gate().signedInEmail(), u"old@example.com"_s);

        // A token the service accepts, paired with a stale stored e-mail: the service's e-mail
        // replaces it.
        App valid(m_cloud.endpoint(), session(user.token(), u"old@example.com"_s));
        QTRY_COMPARE_WITH_TIMEOUT(valid.gate().state(), StartupGate::Ready, 20000);
        QCOMPARE(valid.gate().signedInEmail(), user.email());
        QCOMPARE(linesStartingWith(u"Mandatory update check failed: "_s), 0);
    }

    // A published forced update blocks the next start; lifting it lets the user through.
    void aForcedUpdateBlocksTheStartUntilLifted()
    {
        // Both the latest and the minimum supported version are 2.0.0, above the app's 1.0.0, so
        // the start stops at UpdateRequired.
        publish(u"2.0.0"_s, u"2.0.0"_s);
        App app(m_cloud.endpoint());
        QTRY_COMPARE_WITH_TIMEOUT(app.gate().state(), StartupGate::UpdateRequired, 20000);
        QVERIFY(app.gate().mandatoryUpdateScreen());
        QVERIFY(!app.gate().home());
        // The screen text lists the current version, the minimum supported version, the download
        // address and the notes passed to publish, separated by blank lines.
        QCOMPARE(app.gate().mandatoryUpdateScreen()->property("text").toString(),
            u"当前版本：1.0.0\n最低支持版本：2.0.0\n\n下载地址：\nhttps://downloads.example.test/quillkey\n\n\n更新说明：\n修复"_s);

        // The latest version stays 2.0.0, but a minimum of 1.0.0 no longer forces the update.
        // Lifting it here also means later tests do not inherit the block.
        publish(u"2.0.0"_s, u"1.0.0"_s);
        // Calls recheck by name, as the UI would; the name is only checked at run time.
        QMetaObject::invokeMethod(app.gate().mandatoryUpdateScreen(), "recheck");
        QTRY_COMPARE_WITH_TIMEOUT(app.gate().state(), StartupGate::Ready, 20000);
        QVERIFY(app.gate().home());
        QVERIFY(!app.gate().mandatoryUpdateScreen());
    }
};

QTEST_MAIN(TestCloudStart)
#include "tst_cloud_start.moc"
