/*
 * Tests the update check from several sides: the checker against a locally started copy of the
 * service and against a scripted HTTP server, the start-up mandatory check driving a recording
 * screen, and the helpers that read HTTP dates, word clock and update notices and open download
 * addresses. The scripted server answers each request with whatever reply the current test set
 * last, and it records every request so the tests can inspect them. The local service keeps what
 * `publish` stores for the whole run. Test slots run in declaration order, so tests that expect
 * nothing to be published must come before any `publish` call. The command-line tests start the
 * built tool as a child process.
 */
#include "cli/cli_runner.h"
#include "cloud/clock_check.h"
#include "cloud/device_identity.h"
#include "cloud/http_exchange.h"
#include "cloud/update_checker.h"
#include "core/errors.h"
#include "core/json.h"
#include "local_cloud.h"
#include "scripted_http_server.h"
#include "support/await_task.h"

#include <QCoro/QCoroSignal>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace quillkey;
using namespace quillkey::test;
using Reply = ScriptedHttpServer::Reply;

// Registered so these types can serve as QTest data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(ScriptedHttpServer::Reply)
Q_DECLARE_METATYPE(quillkey::UpdateInfo)

namespace {

const QString kDownload = QStringLiteral("https://dl.example.test/quillkey-2.0.0.exe");
const QString kNotes = QStringLiteral("修复同步问题");

// Builds a scripted HTTP reply with a Content-Type header; the latin-1 row passes a charset here
// to test how the body is decoded.
Reply json(int status, const QByteArray& body, const QByteArray& contentType = "application/json")
{
    return Reply::http(status, body, {{"Content-Type", contentType}});
}

// The screen that shows the mandatory update, as the check sees it.
class RecordingTarget : public MandatoryUpdateTarget
{
public:
    // Counts every call, including calls that clear the update, so tests can check that a failed,
    // stale or orphaned check never touched the screen.
    void setMandatoryUpdate(std::optional<UpdateInfo> update) override
    {
        ++calls;
        current = std::move(update);
        if (current) {
            // Clears the offset so `current` can be compared with plain `forced()` values, which
            // carry no offset.
            current->clockOffset.reset(); // recorded on its own below
        }
    }
    // Counts clock reports separately; the start-up check against the service expects exactly one
    // per run.
    void setClockOffset(std::optional<qint64> seconds) override
    {
        ++clockCalls;
        clockOffset = seconds;
    }
    // The last update set, or empty once the check has cleared it.
    std::optional<UpdateInfo> current;
    int calls = 0;
    // The last clock offset reported, in seconds.
    std::optional<qint64> clockOffset;
    int clockCalls = 0;
};

// What the service decided, without the clock reading every answer of the service carries. That
// reading is checked here: the service and the test share this machine's clock.
UpdateInfo policyOf(UpdateInfo info)
{
    // The live service stamps a real Date header, so the offset is only checked to within 2
    // seconds. On a miss, the offset is written into latestVersion so that the following QCOMPARE
    // fails and prints it. For example, an offset of 5 turns the version into "(clock offset 5)",
    // and a missing offset turns it into "(clock offset -9999)".
    if (!info.clockOffset || std::llabs(*info.clockOffset) > 2) {
        info.latestVersion = QStringLiteral("(clock offset %1)").arg(info.clockOffset.value_or(-9999));
    }
    info.clockOffset.reset();
    return info;
}

// Field order is has-update, force-update, latest, minimum supported, download address, notes,
// clock offset. Version 2.0.0 with a minimum of 1.5.0 matches what `publish` stores in most tests.
UpdateInfo forced()
{
    return {true, true, QStringLiteral("2.0.0"), QStringLiteral("1.5.0"), kDownload, kNotes, std::nullopt};
}

// Same as `forced()` but not forced, which is what a version at or above the 1.5.0 minimum
// receives.
UpdateInfo optionalUpdate()
{
    return {true, false, QStringLiteral("2.0.0"), QStringLiteral("1.5.0"), kDownload, kNotes, std::nullopt};
}

} // namespace

// An answer the test hands out when it chooses.
class PendingAnswer : public QObject
{
    Q_OBJECT
public:
    // Holds the answer until the test emits `released`, so a test can decide the order in which
    // concurrent checks complete.
    explicit PendingAnswer(std::optional<UpdateInfo> info)
        : info(std::move(info))
    { }
    std::optional<UpdateInfo> info; // none: the check fails
Q_SIGNALS:
    // The fake check coroutine awaits this signal and resumes only when it is emitted.
    void released();
};

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private:
    // The real service is started once in `initTestCase` and shared by all tests, including what
    // has been published to it.
    LocalCloud m_cloud;
    // Its reply is replaced by each test that uses it; `requests()` keeps every request received.
    ScriptedHttpServer m_server;

    // Points a checker at the scripted server with its own update-check time limit; `checkLimit`
    // passes 300 ms to reach a timeout quickly.
    CloudEndpoint scripted(std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        CloudEndpoint endpoint;
        endpoint.baseUrl = m_server.baseUrl();
        endpoint.limits.updateCheck = limit;
        return endpoint;
    }

    // Publishes a release policy for this client's platform through the service's admin command,
    // with the shared download address and notes. A nonzero exit status fails with the command's
    // output.
    void publish(const QString& latest, const QString& minSupported)
    {
        QString output;
        const int status
            = m_cloud.runAdmin({QStringLiteral("publish-update"), QStringLiteral("--platform"), clientPlatform(),
                                   QStringLiteral("--latest"), latest, QStringLiteral("--min-supported"), minSupported,
                                   QStringLiteral("--download-url"), kDownload, QStringLiteral("--notes"), kNotes},
                &output);
        QVERIFY2(status == 0, qPrintable(output));
    }

    // Runs the check to completion and turns any thrown error into its user-facing text. A check
    // that succeeds yields a fixed marker text, so callers can compare failures as strings.
    static QString failureOf(QCoro::Task<UpdateInfo> task)
    {
        try {
            (void)awaitTask(std::move(task));
        } catch (const std::exception& error) {
            return errorText(error);
        }
        return QStringLiteral("(no failure)");
    }

    // Runs quillkey-cli while this process's event loop keeps serving the scripted server.
    static CliResult runCli(const QStringList& arguments)
    {
        return runProgram(QStringLiteral(QUILLKEY_CLI_BINARY), arguments);
    }

private Q_SLOTS:
    // Both servers must be up before any test runs; a failure here stops the whole run with the
    // reason.
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        QVERIFY(m_server.listen());
    }

    // Before anything is published every version is current; afterwards the service's policy decides.
    void againstTheService()
    {
        const UpdateChecker checker(m_cloud.endpoint());
        // Nothing has been published yet, so the service reports the current version as the latest
        // and gives no policy fields.
        const UpdateInfo nothingPublished = policyOf(awaitTask(checker.check(QStringLiteral("1.0.0")), 30000));
        QCOMPARE(nothingPublished,
            (UpdateInfo {
                false, false, QStringLiteral("1.0.0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

        publish(QStringLiteral("2.0.0"), QStringLiteral("1.5.0"));
        // With latest 2.0.0 and minimum 1.5.0: version 1.0.0 is below the minimum and is forced,
        // 1.6.0 gets an optional update, and 2.0.0 gets no update but still receives the policy
        // fields.
        QCOMPARE(policyOf(awaitTask(checker.check(QStringLiteral("1.0.0")), 30000)), forced());
        QCOMPARE(policyOf(awaitTask(checker.check(QStringLiteral("1.6.0")), 30000)), optionalUpdate());
        QCOMPARE(policyOf(awaitTask(checker.check(QStringLiteral("2.0.0")), 30000)),
            (UpdateInfo {
                false, false, QStringLiteral("2.0.0"), QStringLiteral("1.5.0"), kDownload, kNotes, std::nullopt}));
        // Only checks that the service rejects a malformed version; the exact wording is not
        // compared.
        QVERIFY(failureOf(checker.check(QStringLiteral("not a version"))) != QStringLiteral("(no failure)"));
    }

    // The start-up check against the service: a forced update shows, a later policy that no longer
    // forces it takes it away again.
    void mandatoryCheckAgainstTheService()
    {
        publish(QStringLiteral("2.0.0"), QStringLiteral("1.5.0"));
        const UpdateChecker checker(m_cloud.endpoint());
        // The check runs through a function that returns the checker's task, so other tests can
        // swap in fake answers.
        MandatoryUpdateCheck check(
            QStringLiteral("1.0.0"), [&checker](QString version) { return checker.check(version); });
        QObject screen;
        RecordingTarget target;
        awaitTask(check.run(&screen, target), 30000);
        QCOMPARE(target.current, std::optional<UpdateInfo>(forced()));
        QCOMPARE(target.clockCalls, 1);
        // The service and the test run on the same machine, so the reported offset must be within
        // 2 seconds.
        QVERIFY(target.clockOffset && std::llabs(*target.clockOffset) <= 2);

        // The new minimum 1.0.0 no longer forces version 1.0.0, so the second run clears the
        // screen. That makes two calls in total.
        publish(QStringLiteral("2.0.1"), QStringLiteral("1.0.0"));
        awaitTask(check.run(&screen, target), 30000);
        QCOMPARE(target.current, std::nullopt);
        QCOMPARE(target.calls, 2);
    }

    void requestShape()
    {
        m_server.setReply(json(200, "{\"latest_version\":\"1.0.0\"}"));
        const UpdateChecker checker(scripted());
        (void)awaitTask(checker.check(QStringLiteral("1.0.0")));
        const auto& request = m_server.requests().constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/app/update-check"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QVERIFY(!request.hasHeader("authorization"));
        // The body carries only the current version and this client's platform, with keys in that
        // order, and the request has no authorization header.
        QCOMPARE(request.body,
            QByteArray("{\"current_version\":\"1.0.0\",\"platform\":\"") + clientPlatform().toUtf8() + "\"}");
    }

    void httpDates_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("seconds"); // -1: refused
        // Each expected value is the Unix time in seconds for the date in the same row; -1 stands
        // for a refused text.
        QTest::newRow("service's form") << QByteArray("Tue, 15 Dec 2026 01:01:01 GMT") << qint64(1797296461);
        QTest::newRow("surrounding blanks") << QByteArray(" Sun, 06 Nov 1994 08:49:37 GMT\r\n") << qint64(784111777);
        QTest::newRow("leap day") << QByteArray("Thu, 29 Feb 2024 23:59:59 GMT") << qint64(1709251199);
        // A weekday that does not match the date is refused rather than ignored.
        QTest::newRow("weekday contradicts the date") << QByteArray("Mon, 15 Dec 2026 01:01:01 GMT") << qint64(-1);
        QTest::newRow("no such day") << QByteArray("Tue, 30 Feb 2027 01:01:01 GMT") << qint64(-1);
        QTest::newRow("no such month") << QByteArray("Tue, 15 Dex 2026 01:01:01 GMT") << qint64(-1);
        QTest::newRow("local time zone") << QByteArray("Tue, 15 Dec 2026 01:01:01 CET") << qint64(-1);
        QTest::newRow("hour 24") << QByteArray("Tue, 15 Dec 2026 24:01:01 GMT") << qint64(-1);
        QTest::newRow("signs in digits") << QByteArray("Tue, 15 Dec 2026 +1:01:01 GMT") << qint64(-1);
        // Only the fixed GMT form is accepted; the asctime form and the long-weekday form in the
        // offset table are both refused.
        QTest::newRow("asctime form") << QByteArray("Tue Dec 15 01:01:01 2026") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
    }

    void httpDates()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, seconds);
        // A refused text comes back empty and is mapped to -1 for the comparison.
        QCOMPARE(parseHttpDate(text).value_or(-1), seconds);
    }

    // Within 15 s codes still work: no notice. Beyond, by how much and which way.
    void clockNotices()
    {
        // An unknown offset and anything within ±15 seconds give an empty notice. Beyond that, the
        // notice gives the seconds and says whether this computer is ahead or behind.
        QCOMPARE(clockNotice(std::nullopt), QString());
        QCOMPARE(clockNotice(0), QString());
        QCOMPARE(clockNotice(15), QString());
        QCOMPARE(clockNotice(-15), QString());
        QCOMPARE(clockNotice(16),
            QStringLiteral("这台电脑的时间比标准时间快 16 秒，验证码可能无法通过验证。请在系统的日期和时间设置中开启"
                           "“自动设置时间”并立即同步，然后重新打开岚钥。"));
        QVERIFY(clockNotice(-3601).startsWith(QStringLiteral("这台电脑的时间比标准时间慢 3601 秒，")));
    }

    // The answer's Date header against this computer's clock when the answer arrived.
    void clockOffsetFromTheAnswer_data()
    {
        // Rows that leave this empty send no Date header at all.
        QTest::addColumn<QByteArray>("date"); // empty: no header
        QTest::addColumn<qint64>("localMs");
        QTest::addColumn<std::optional<qint64>>("offset");
        // Tue, 15 Dec 2026 01:01:01 GMT
        const qint64 service = 1797296461;
        const QByteArray date("Tue, 15 Dec 2026 01:01:01 GMT");
        // The header has one-second resolution. A local clock 0.5 s past the header's second gives
        // 0, 40.7 s past gives 40, and exactly 3600 s before gives -3601. The offset is therefore
        // not a plain truncation of the millisecond difference.
        QTest::newRow("same time") << date << service * 1000 + 500 << std::optional<qint64>(0);
        QTest::newRow("ours ahead") << date << (service + 40) * 1000 + 700 << std::optional<qint64>(40);
        QTest::newRow("ours behind") << date << (service - 3600) * 1000 << std::optional<qint64>(-3601);
        QTest::newRow("no date") << QByteArray() << service * 1000 << std::optional<qint64>();
        // A Date header in a form `parseHttpDate` refuses yields no offset, the same as a missing
        // header.
        QTest::newRow("another form") << QByteArray("Tuesday, 15-Dec-26 01:01:01 GMT") << service * 1000
                                      << std::optional<qint64>();
    }

    void clockOffsetFromTheAnswer()
    {
        QFETCH(QByteArray, date);
        QFETCH(qint64, localMs);
        QFETCH(std::optional<qint64>, offset);
        // Content-Type is always sent; the Date header is added only when the row provides one.
        QList<QPair<QByteArray, QByteArray>> headers {{"Content-Type", "application/json"}};
        if (!date.isEmpty()) {
            headers.append({"Date", date});
        }
        m_server.setReply(Reply::http(200, "{\"latest_version\":\"1.0.0\"}", headers));
        // The injected clock returns the row's local time in milliseconds, so the offset does not
        // depend on when the test runs.
        const UpdateChecker checker(scripted(), [localMs] { return localMs; });
        QCOMPARE(awaitTask(checker.check(QStringLiteral("1.0.0"))).clockOffset, offset);
    }

    void oddAnswers_data()
    {
        // Rows with an empty failure must succeed and equal `info`; the others must fail with
        // exactly that text.
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("failure"); // empty: no failure
        QTest::addColumn<UpdateInfo>("info");

        const QString invalid = QStringLiteral("服务器返回的更新信息无效");
        // Flags are accepted only as JSON booleans. A string or a number is not an error here, but
        // it reads as false.
        QTest::newRow("flags given as texts")
            << json(200, "{\"latest_version\":\"2.0.0\",\"has_update\":\"true\",\"force_update\":\"true\"}")
            << QString()
            << UpdateInfo {
                   false, false, QStringLiteral("2.0.0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        QTest::newRow("flags given as numbers")
            << json(200, "{\"latest_version\":\"2.0.0\",\"has_update\":1,\"force_update\":1}") << QString()
            << UpdateInfo {
                   false, false, QStringLiteral("2.0.0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        // A force flag without an update is kept as the service sent it; the notice rows below
        // show how such an answer is worded.
        QTest::newRow("forced without an update")
            << json(200, "{\"latest_version\":\"1.0.0\",\"has_update\":false,\"force_update\":true}") << QString()
            << UpdateInfo {
                   false, true, QStringLiteral("1.0.0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        // Numeric versions become text, and null optional fields become empty rather than being
        // rejected.
        QTest::newRow("numbers as text, nulls as none") << json(200,
            "{\"latest_version\":2,\"has_update\":true,\"min_supported_version\":1.5,\"download_url\":null,"
            "\"release_notes\":null}") << QString()
                                                        << UpdateInfo {true, false, QStringLiteral("2"),
                                                               QStringLiteral("1.5"), std::nullopt, std::nullopt,
                                                               std::nullopt};
        // A charset in Content-Type decides how the body is decoded, so the latin-1 byte becomes
        // é.
        QTest::newRow("latin-1 answer") << json(
            200, "{\"latest_version\":\"2.0.0\",\"release_notes\":\"caf\xE9\"}", "application/json; charset=latin1")
                                        << QString()
                                        << UpdateInfo {false, false, QStringLiteral("2.0.0"), std::nullopt,
                                               std::nullopt, QStringLiteral("café"), std::nullopt};
        QTest::newRow("no latest version") << json(200, "{\"has_update\":false}") << invalid << UpdateInfo {};
        QTest::newRow("empty latest version") << json(200, "{\"latest_version\":\"\"}") << invalid << UpdateInfo {};
        QTest::newRow("null latest version") << json(200, "{\"latest_version\":null}") << invalid << UpdateInfo {};
        QTest::newRow("array") << json(200, "[\"2.0.0\"]") << invalid << UpdateInfo {};
        // A missing, empty or null latest version, a non-object body and an empty body are all
        // reported as invalid update information.
        QTest::newRow("empty body") << json(200, "") << invalid << UpdateInfo {};
        // On an error status, a detail text is shown as is, and a detail of any other JSON type is
        // shown as its compact JSON text.
        QTest::newRow("400 detail text") << json(400, "{\"detail\":\"版本号格式无效\"}")
                                         << QStringLiteral("版本号格式无效") << UpdateInfo {};
        QTest::newRow("422 detail list") << json(422, "{\"detail\":[{\"loc\":\"current_version\"}]}")
                                         << QStringLiteral("[{\"loc\":\"current_version\"}]") << UpdateInfo {};
        // A missing or null detail falls back to a generic request-failed text.
        QTest::newRow("500 without detail") << json(500, "{}") << QStringLiteral("请求失败") << UpdateInfo {};
        QTest::newRow("503 null detail") << json(503, "{\"detail\":null}") << QStringLiteral("请求失败")
                                         << UpdateInfo {};
        // The status is judged before the body, so a well-formed update answer sent with status
        // 500 still fails.
        QTest::newRow("error status wins over a valid body")
            << json(500, "{\"latest_version\":\"2.0.0\",\"has_update\":true}") << QStringLiteral("请求失败")
            << UpdateInfo {};
        // Without a charset the body must be UTF-8; an invalid byte fails with a decoding message
        // and does not fall back to another encoding.
        QTest::newRow("not utf-8") << json(200, "{\"latest_version\":\"2.0.\xFF\"}")
                                   << QStringLiteral("服务器返回的文本不是有效的 UTF-8") << UpdateInfo {};
    }
    void oddAnswers()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, failure);
        QFETCH(UpdateInfo, info);
        m_server.setReply(reply);
        const UpdateChecker checker(scripted());
        if (failure.isEmpty()) {
            QCOMPARE(awaitTask(checker.check(QStringLiteral("1.0.0"))), info);
        } else {
            QCOMPARE(failureOf(checker.check(QStringLiteral("1.0.0"))), failure);
        }
    }

    void checkLimit()
    {
        // The server accepts the connection but never replies, so only the time limit or a
        // cancellation can end the check.
        m_server.setReply(Reply {ScriptedHttpServer::Behaviour::NeverAnswer, {}});
        // A 300 ms limit must end in a timeout error and not in a generic failure.
        const UpdateChecker checker(scripted(std::chrono::milliseconds(300)));
        try {
            (void)awaitTask(checker.check(QStringLiteral("1.0.0")));
            QFAIL("no failure");
        } catch (const TransportError& error) {
            QCOMPARE(error.kind(), TransportError::Kind::Timeout);
        }

        // A check whose screen goes is abandoned at once, long before its limit.
        UpdateChecker cancelled(scripted(std::chrono::seconds(60)));
        RequestCanceller canceller;
        cancelled.setCanceller(&canceller);
        // Cancelling after 50 ms must end the check as cancelled. The 10 s wait given to
        // `awaitTask` shows that this happens well before the 60 s limit.
        QTimer::singleShot(50, &canceller, &RequestCanceller::cancel);
        try {
            (void)awaitTask(cancelled.check(QStringLiteral("1.0.0")), 10000);
            QFAIL("no failure");
        } catch (const TransportError& error) {
            QCOMPARE(error.kind(), TransportError::Kind::Cancelled);
        }
    }

    // Two checks in flight (two taps on "check again"): only the answer to the newer one counts,
    // whichever arrives last.
    void latestCheckWins_data()
    {
        QTest::addColumn<bool>("newerAnswersFirst");
        QTest::newRow("newer answers first") << true;
        QTest::newRow("older answers first") << false;
    }
    void latestCheckWins()
    {
        QFETCH(bool, newerAnswersFirst);
        PendingAnswer older(forced());
        PendingAnswer newer(optionalUpdate()); // no longer forced
        QList<PendingAnswer*> queue {&older, &newer};
        // Each call takes the next pending answer, so the first run gets the forced answer and the
        // second run the optional one.
        MandatoryUpdateCheck check(QStringLiteral("1.0.0"), [&queue](QString) -> QCoro::Task<UpdateInfo> {
            PendingAnswer* answer = queue.takeFirst();
            co_await qCoro(answer, &PendingAnswer::released);
            co_return *answer->info;
        });
        QObject screen;
        RecordingTarget target;
        // The optional answer is not forced, so applying it clears this, and a forced answer
        // applied later would restore it.
        target.current = forced(); // shown since start-up
        auto first = check.run(&screen, target);
        auto second = check.run(&screen, target);
        if (newerAnswersFirst) {
            Q_EMIT newer.released();
            Q_EMIT older.released();
        } else {
            Q_EMIT older.released();
            Q_EMIT newer.released();
        }
        // Both runs are awaited so that the older answer has been delivered before the result is
        // compared, whichever order it came in.
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(target.current, std::nullopt);
        // Exactly one call, and no update left: only the newer run's answer was applied, and the
        // older one was dropped even when it arrived last.
        QCOMPARE(target.calls, 1);
    }

    void failedCheckKeepsTheState()
    {
        m_server.setReply(json(503, "{\"detail\":\"维护中\"}"));
        const UpdateChecker checker(scripted());
        MandatoryUpdateCheck check(
            QStringLiteral("1.0.0"), [&checker](QString version) { return checker.check(version); });
        QObject screen;
        RecordingTarget target;
        target.current = forced();
        // The failure must be logged with the service's detail text; QTest fails the test if that
        // message never appears.
        QTest::ignoreMessage(QtDebugMsg, "Mandatory update check failed: 维护中");
        awaitTask(check.run(&screen, target));
        QCOMPARE(target.current, std::optional<UpdateInfo>(forced()));
        // No call at all, so the forced update shown since start-up stays on screen.
        QCOMPARE(target.calls, 0);
    }

    void goneScreenIsLeftAlone()
    {
        PendingAnswer answer(forced());
        MandatoryUpdateCheck check(QStringLiteral("1.0.0"), [&answer](QString) -> QCoro::Task<UpdateInfo> {
            co_await qCoro(&answer, &PendingAnswer::released);
            co_return *answer.info;
        });
        auto screen = std::make_unique<QObject>();
        RecordingTarget target;
        auto running = check.run(screen.get(), target);
        // The screen is destroyed while the check is still waiting for its answer.
        screen.reset();
        Q_EMIT answer.released();
        awaitTask(std::move(running));
        // The answer arrives after the screen is gone, so the target must not be called.
        QCOMPARE(target.calls, 0);
    }

    void notices_data()
    {
        QTest::addColumn<UpdateInfo>("info");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mandatoryText");

        const QString url = kDownload;
        // The manual notice for a forced update has no release notes. The mandatory text always
        // appends the notes after the download address.
        QTest::newRow("forced") << forced() << QStringLiteral("需要强制更新")
                                << QStringLiteral("当前版本：1.0.0\n最低支持版本：1.5.0\n\n下载地址：\n") + url
                                << QStringLiteral("当前版本：1.0.0\n最低支持版本：1.5.0\n\n下载地址：\n") + url
                + QStringLiteral("\n\n\n更新说明：\n") + kNotes;
        // Without a minimum, the latest version is shown as the minimum, and an empty download
        // address leaves the address section out.
        QTest::newRow("forced without minimum or address")
            << UpdateInfo {true, true, QStringLiteral("2.0.0"), std::nullopt, QString(), std::nullopt, std::nullopt}
            << QStringLiteral("需要强制更新") << QStringLiteral("当前版本：1.0.0\n最低支持版本：2.0.0")
            << QStringLiteral("当前版本：1.0.0\n最低支持版本：2.0.0");
        // An optional update lists the notes before the address. The mandatory text keeps its
        // fixed layout for every update.
        QTest::newRow("optional") << optionalUpdate() << QStringLiteral("发现新版本")
                                  << QStringLiteral("当前版本：1.0.0\n最新版本：2.0.0\n\n更新说明：\n") + kNotes
                + QStringLiteral("\n\n\n下载地址：\n") + url
                                  << QStringLiteral("当前版本：1.0.0\n最低支持版本：1.5.0\n\n下载地址：\n") + url
                + QStringLiteral("\n\n\n更新说明：\n") + kNotes;
        // No update means the manual check reports the current version, even though the force flag
        // is set.
        QTest::newRow("current, though forced")
            << UpdateInfo {false, true, QStringLiteral("1.0.0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}
            << QStringLiteral("已是最新版本") << QStringLiteral("你当前使用的是最新版本（1.0.0）。")
            << QStringLiteral("当前版本：1.0.0\n最低支持版本：1.0.0");
    }
    void notices()
    {
        QFETCH(UpdateInfo, info);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, mandatoryText);
        const UpdateNotice notice = manualCheckNotice(info, QStringLiteral("1.0.0"));
        QCOMPARE(notice.title, title);
        QCOMPARE(notice.text, text);
        QCOMPARE(mandatoryUpdateText(info, QStringLiteral("1.0.0")), mandatoryText);
    }

    void openDownloadUrl_data()
    {
        QTest::addColumn<QString>("text");
        // Codes for the fake opener. The opened column holds what the opener received, so rows
        // that are refused before opening expect it to stay empty.
        QTest::addColumn<int>("opener"); // 0 opens, 1 reports failure, 2 throws
        QTest::addColumn<QString>("opened"); // empty: nothing opened
        QTest::addColumn<QString>("failure");

        const QString notHttps = QStringLiteral("下载地址必须使用 HTTPS。");
        const QString cannotOpen = QStringLiteral("无法打开下载地址。");
        QTest::newRow("https") << kDownload << 0 << kDownload << QString();
        // Surrounding blanks are trimmed and the scheme is lowercased before the address is handed
        // to the opener.
        QTest::newRow("blanks around, scheme in capitals")
            << QStringLiteral("  HTTPS://dl.example.test/a.exe \n") << 0
            << QStringLiteral("https://dl.example.test/a.exe") << QString();
        QTest::newRow("http") << QStringLiteral("http://dl.example.test/a.exe") << 0 << QString() << notHttps;
        QTest::newRow("other scheme") << QStringLiteral("ftp://dl.example.test/a.exe") << 0 << QString() << notHttps;
        // Addresses without a host, that fail to parse, that are not addresses at all, or that are
        // empty are all refused with the HTTPS message, without calling the opener.
        QTest::newRow("no host") << QStringLiteral("https:///a.exe") << 0 << QString() << notHttps;
        QTest::newRow("not an address") << QStringLiteral("下载页面") << 0 << QString() << notHttps;
        QTest::newRow("does not parse") << QStringLiteral("https://dl.example.test:port/") << 0 << QString()
                                        << notHttps;
        QTest::newRow("empty") << QString() << 0 << QString() << notHttps;
        // When the opener reports failure or throws, both give the same cannot-open message, and
        // the opener was still reached.
        QTest::newRow("platform cannot open") << kDownload << 1 << kDownload << cannotOpen;
        QTest::newRow("platform fails") << kDownload << 2 << kDownload << cannotOpen;
    }
    void openDownloadUrl()
    {
        QFETCH(QString, text);
        QFETCH(int, opener);
        QFETCH(QString, opened);
        QFETCH(QString, failure);
        QString seen;
        // The opener records the address it receives; it throws for code 2 and reports success
        // only for code 0.
        const UrlOpener open = [&seen, opener](QUrl url) -> QCoro::Task<bool> {
            seen = url.toString();
            if (opener == 2) {
                throw std::runtime_error("no browser");
            }
            co_return opener == 0;
        };
        QString message;
        try {
            awaitTask(quillkey::openDownloadUrl(text, open));
        } catch (const std::exception& error) {
            message = errorText(error);
        }
        QCOMPARE(message, failure);
        QCOMPARE(seen, opened);
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("forced") << QStringLiteral("1.0.0")
                                << QStringLiteral("需要强制更新\n当前版本：1.0.0\n最低支持版本：1.5.0\n\n下载地址：\n")
                + kDownload + u'\n';
        QTest::newRow("latest") << QStringLiteral("2.0.0")
                                << QStringLiteral("已是最新版本\n你当前使用的是最新版本（2.0.0）。\n");
    }
    void commandLine()
    {
        QFETCH(QString, version);
        QFETCH(QString, expected);
        // Publishes the same policy for every row, so version 1.0.0 is forced and 2.0.0 is up to
        // date.
        publish(QStringLiteral("2.0.0"), QStringLiteral("1.5.0"));
        const CliResult run = runCli({QStringLiteral("update-check"), QStringLiteral("--service"), m_cloud.baseUrl(),
            QStringLiteral("--current-version"), version});
        // Error output is compared first, so a failing run shows its message instead of only a
        // wrong exit code.
        QCOMPARE(run.errText(), QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outText(), expected);
    }

    void commandLineOwnVersionAndFailure()
    {
        // Without --current-version the command asks about this build's own version.
        m_server.setReply(json(200, "{\"latest_version\":\"9.9.9\",\"has_update\":true}"));
        CliResult run = runCli({QStringLiteral("update-check"), QStringLiteral("--service"), m_server.baseUrl()});
        QCOMPARE(run.errText(), QString());
        QCOMPARE(run.exitCode, 0);
        const QString sent
            = fromStd(parseJson(m_server.requests().constLast().body).at("current_version").get<std::string>());
        // The version the tool sent on its own must be dotted numbers, such as 1.2.3; it is then
        // echoed in the expected output.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+(\\.[0-9]+)+$")).match(sent).hasMatch(), qPrintable(sent));
        QCOMPARE(
            run.outText(), QStringLiteral("发现新版本\n当前版本：") + sent + QStringLiteral("\n最新版本：9.9.9\n"));

        m_server.setReply(json(400, "{\"detail\":\"版本号格式无效\"}"));
        run = runCli({QStringLiteral("update-check"), QStringLiteral("--service"), m_server.baseUrl()});
        // An error answer makes the tool exit with 1 and print only the service's detail on the
        // error output.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errText(), QStringLiteral("版本号格式无效\n"));
        QCOMPARE(run.outText(), QString());
    }
};

// Runs without a GUI, with an event loop for the servers and coroutines.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
