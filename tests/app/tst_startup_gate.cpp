/*
 * Tests StartupGate on its own, with fakes in place of the platform and the cloud. The Gate
 * fixture builds a VaultStore over an in-memory secure store, a home-screen factory that counts
 * the homes it makes, a prepare step that fails while the vault lock is held, and cloud steps that
 * record every run or stop of the sync engine and every forced sync. PendingCheck replaces the
 * update check and suspends each check until the test calls answerWith, so a test can look at the
 * gate while the service has not answered. Tests set cloud steps and seed the store before
 * start(), then drive the gate with retry, recheckUpdate, signedInAs and signOut.
 */
#include "app/single_instance.h"
#include "app/startup_gate.h"
#include "core/errors.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/fake_clock.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_picker.h"
#include "support/fake_navigator.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace quillkey;
using namespace Qt::Literals::StringLiterals;

namespace {

// An update check that answers when the test says so.
class PendingCheck : public QObject
{
    Q_OBJECT

public:
    // asked goes up as soon as a check begins and finished only once it resumes, so the difference
    // is the number of checks still waiting.
    int asked = 0;
    int finished = 0;
    // When this is nullopt, a resumed check throws "connection refused", which the gate logs as a
    // failed check.
    std::optional<UpdateInfo> answer;

    // The lambda captures this, so the PendingCheck must outlive every check it handed out. The
    // version the gate passes in is ignored.
    MandatoryUpdateCheck::Check check()
    {
        return [this](QString /*version*/) -> QCoro::Task<UpdateInfo> {
            ++asked;
            // Suspends until answered is emitted; each emit resumes the checks that are waiting at
            // that moment.
            co_await qCoro(this, &PendingCheck::answered);
            ++finished;
            if (!answer) {
                throw std::runtime_error("connection refused");
            }
            co_return *answer;
        };
    }
    // The answer is stored before the signal, so the resumed checks read the new value.
    void answerWith(std::optional<UpdateInfo> info)
    {
        answer = std::move(info);
        Q_EMIT answered();
    }

Q_SIGNALS:
    void answered();
};

// true gives a forced update to 2.0.0, above the gate's 1.0.0; false reports no update at all.
UpdateInfo updateInfo(bool forced)
{
    UpdateInfo info;
    info.hasUpdate = forced;
    info.forceUpdate = forced;
    info.latestVersion = u"2.0.0"_s;
    return info;
}

// Remembers the tokens it was asked to report with.
class RecordingReporter : public DeviceReporting
{
public:
    // Tokens in the order of the reports; a report made without a stored session records a null
    // QString.
    QStringList tokens;
    // Runs synchronously inside report, so a test can inspect the gate at the very moment of the
    // report.
    std::function<void()> onReport;
    QCoro::Task<> report(QString accessToken) override
    {
        tokens.append(accessToken);
        if (onReport) {
            onReport();
        }
        co_return;
    }
};

struct Gate
{
    test::FakeClock clock {1'699'999'993'000};
    MemorySecureStore secureStore;
    QTemporaryDir folder;
    // Created in start() rather than here, so a test can seed the document or make reads fail
    // first.
    std::unique_ptr<VaultStore> store;
    test::FakeDialogs dialogs;
    test::FakeNavigator navigator;
    test::FakeFilePicker files;
    test::FakeClipboard clipboard;
    test::FakeSync sync;
    // Retry tests expect 1 here, which shows that a failed attempt builds no home.
    int homesMade = 0;
    // prepare reads this on every run, so changing it before retry() changes the outcome.
    bool lockAvailable = true;
    // Tests fill in checkUpdate, updateWait, me and deviceReporter before start(); start() then
    // sets runSync and forceSync itself, replacing any value already there.
    StartupGate::CloudSteps cloud;
    // What the gate asked of the engine, in order: true = run, false = stop.
    QList<bool> syncRuns;
    int forcedSyncs = 0;
    // Last: it goes first, and tells the engine to stop as it goes.
    std::unique_ptr<StartupGate> gate;

    // Only takes effect when called before start(), which is when the store is built.
    void seed(const QString& documentText) { secureStore.setValue(SecureDocumentStorage::kStorageKey, documentText); }

    // Builds the store first, then the gate, and starts the gate; the returned reference stays
    // valid until the gate member is reset.
    StartupGate& start()
    {
        // The document storage works on the in-memory store, and its path provider returns the
        // temporary folder's path.
        store = std::make_unique<VaultStore>(
            SecureDocumentStorage(secureStore, [path = folder.path()] { return std::optional<QString>(path); }),
            clock.clock());
        // Each call counts itself and builds a HomeScreen from the fixture's fakes with an empty
        // PageFactory; these fakes are members declared before gate, so they outlive it.
        auto makeHome = [this](StartupGate&) {
            ++homesMade;
            const HomeScreen::Services services {*store, dialogs, navigator, files, clipboard, sync, clock.clock()};
            return std::make_unique<HomeScreen>(services, HomeScreen::PageFactory());
        };
        // A held lock becomes a StateError carrying kVaultInUse, which the gate shows as the cause
        // of the load error.
        auto prepare = [this] {
            if (!lockAvailable) {
                throw StateError(StartupGate::kVaultInUse);
            }
        };
        cloud.runSync = [this](bool run) { syncRuns.append(run); };
        cloud.forceSync = [this] { ++forcedSyncs; };
        // The gate gets a raw pointer to the store; store is declared before gate, so it is
        // destroyed after it.
        gate = std::make_unique<StartupGate>(store.get(), u"1.0.0"_s, makeHome, prepare, cloud);
        gate->start();
        return *gate;
    }
};

} // namespace

class TestStartupGate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A session counts only with a non-empty token and an e-mail together: a token without an
    // e-mail, or an empty token beside an e-mail, leaves the user signed out.
    void storedSessionDecidesSignedIn_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email");
        QTest::newRow("nothing stored") << QString() << false << QString();
        QTest::newRow("token and e-mail")
            << u"{\"auth_access_token_v1\":\"t0k3n\",\"auth_user_email_v1\":\"alice@example.com\"}"_s << true
            << u"alice@example.com"_s;
        QTest::newRow("token without e-mail") << u"{\"auth_access_token_v1\":\"t0k3n\"}"_s << false << QString();
        QTest::newRow("empty token") << u"{\"auth_access_token_v1\":\"\",\"auth_user_email_v1\":\"a@b.c\"}"_s << false
                                     << QString();
    }
    void storedSessionDecidesSignedIn()
    {
        QFETCH(QString, document);
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        Gate g;
        // The null QString of the "nothing stored" row means no document is written at all.
        if (!document.isNull()) {
            g.seed(document);
        }
        StartupGate& gate = g.start();
        // start() moves to Loading synchronously, before any event is processed.
        QCOMPARE(gate.state(), StartupGate::Loading);
        QVERIFY(gate.loading());
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QCOMPARE(gate.signedIn(), signedIn);
        QCOMPARE(gate.signedInEmail(), email);
        QCOMPARE(g.homesMade, 1);
        QVERIFY(gate.home());
        // Reading the session never removes the token.
        if (document.contains(u"t0k3n"_s)) {
            QVERIFY(g.secureStore.value(SecureDocumentStorage::kStorageKey)->contains(u"t0k3n"_s));
        }
    }

    // Unparsable JSON ends in Failed with the fixed load-error text and no home screen.
    void corruptDocumentShowsTheErrorAndRetryRunsAgain()
    {
        Gate g;
        g.seed(u"{ this is not JSON"_s);
        StartupGate& gate = g.start();
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Failed, 5000);
        QCOMPARE(gate.loadError(), u"无法读取本地数据。请允许浏览器保存本站会话数据，然后重试。"_s);
        QVERIFY(!gate.home());
        // Taken before the retry, so the check afterwards shows that retry really read the store
        // again.
        const int readsBefore = g.secureStore.readCount();

        // "重试" shows the loading indicator again and repeats the whole sequence.
        g.seed(u"{\"auth_access_token_v1\":\"t0k3n\",\"auth_user_email_v1\":\"alice@example.com\"}"_s);
        gate.retry();
        // retry() switches back to Loading and clears the error at once, before any event runs.
        QCOMPARE(gate.state(), StartupGate::Loading);
        QCOMPARE(gate.loadError(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QVERIFY(g.secureStore.readCount() > readsBefore);
        QVERIFY(gate.signedIn());
        // Only the successful retry built a home; the failed first run built none.
        QCOMPARE(g.homesMade, 1);
    }

    void failingStoreAndHeldLockShowTheErrorView_data()
    {
        QTest::addColumn<bool>("failRead");
        QTest::addColumn<bool>("lockAvailable");
        QTest::addColumn<QString>("cause");
        QTest::newRow("store read fails") << true << true << u"安全存储读取失败（测试）"_s;
        QTest::newRow("another process holds the vault") << false << false << StartupGate::kVaultInUse;
    }
    void failingStoreAndHeldLockShowTheErrorView()
    {
        QFETCH(bool, failRead);
        QFETCH(bool, lockAvailable);
        QFETCH(QString, cause);
        Gate g;
        if (failRead) {
            // The cause in this row is the message the fake store raises for a failed read.
            g.secureStore.failRead();
        }
        g.lockAvailable = lockAvailable;
        StartupGate& gate = g.start();
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Failed, 5000);
        // Both failures show the same kLoadFailed text and differ only in loadErrorCause.
        QCOMPARE(gate.loadError(), StartupGate::kLoadFailed);
        // The fixed text stays; the cause is told beneath it.
        QCOMPARE(gate.loadErrorCause(), cause);
        // The lock is free again, so the retried prepare succeeds; the cause is cleared the moment
        // retry() is called.
        g.lockAvailable = true;
        gate.retry();
        QCOMPARE(gate.loadErrorCause(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
    }

    void signInAndOutChangeTheSession()
    {
        Gate g;
        StartupGate& gate = g.start();
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QSignalSpy session(&gate, &StartupGate::sessionChanged);
        gate.signedInAs(u"alice@example.com"_s);
        QVERIFY(gate.signedIn());
        QCOMPARE(gate.signedInEmail(), u"alice@example.com"_s);
        // signOut is a task, so the signed-out state is waited for; signing in and signing out
        // each emit sessionChanged once.
        auto task = gate.signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!gate.signedIn(), 5000);
        QCOMPARE(gate.signedInEmail(), QString());
        QCOMPARE(session.count(), 2);
    }

    void forcedUpdateHoldsTheStartUntilARecheckLiftsIt()
    {
        Gate g;
        PendingCheck check;
        g.cloud.checkUpdate = check.check();
        // One minute is longer than any wait in this test, so the gate holds the start until the
        // check answers.
        g.cloud.updateWait = std::chrono::minutes(1);
        StartupGate& gate = g.start();
        // The check is asked synchronously inside start().
        QCOMPARE(check.asked, 1);
        // The vault is read while the service is asked, but nothing is shown before it has answered.
        QTRY_COMPARE_WITH_TIMEOUT(g.secureStore.readCount(), 1, 5000);
        QCoreApplication::processEvents();
        QCOMPARE(gate.state(), StartupGate::Loading);
        QCOMPARE(g.homesMade, 0);

        check.answerWith(updateInfo(true));
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::UpdateRequired, 5000);
        QVERIFY(gate.mandatoryUpdate().has_value());
        QCOMPARE(g.homesMade, 0);
        // While the update is forced, no home is built and the sync engine is never started.
        QVERIFY(g.syncRuns.isEmpty());

        // An answer that no longer forces the update lets the user through, and only now the engine runs.
        gate.recheckUpdate();
        // recheckUpdate starts a new check at once.
        QCOMPARE(check.asked, 2);
        check.answerWith(updateInfo(false));
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QCOMPARE(g.homesMade, 1);
        QCOMPARE(g.syncRuns, QList<bool>({true}));

        // Destroying the gate stops the engine.
        g.gate.reset();
        QCOMPARE(g.syncRuns, QList<bool>({true, false}));
    }

    // The update check's reading of this computer's clock reaches the home screen, which is made
    // after the answer; a later answer within the tolerance takes the notice away again.
    void theClockReadingReachesTheHomeScreen()
    {
        Gate g;
        PendingCheck check;
        g.cloud.checkUpdate = check.check();
        g.cloud.updateWait = std::chrono::minutes(1);
        StartupGate& gate = g.start();
        UpdateInfo info = updateInfo(false);
        // -42 makes the notice name 42 seconds; the later offset of 3 lies within the tolerance,
        // so the notice clears.
        info.clockOffset = -42;
        check.answerWith(info);
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QVERIFY(gate.home() != nullptr);
        QVERIFY2(gate.home()->clockNotice().contains(u"慢 42 秒"_s), qPrintable(gate.home()->clockNotice()));

        info.clockOffset = 3;
        gate.recheckUpdate();
        check.answerWith(info);
        QTRY_VERIFY_WITH_TIMEOUT(gate.home()->clockNotice().isEmpty(), 5000);
    }

    void aVaultThatFailsWhileTheServiceIsAskedWaitsForTheAnswerToo()
    {
        // The read ends first; its error view, like the home screen, waits for the service.
        Gate g;
        // The corrupt document makes the read fail before the check answers; Failed is shown only
        // after the answer comes.
        g.seed(u"{ this is not JSON"_s);
        PendingCheck check;
        g.cloud.checkUpdate = check.check();
        g.cloud.updateWait = std::chrono::minutes(1);
        StartupGate& gate = g.start();
        QTRY_COMPARE_WITH_TIMEOUT(g.secureStore.readCount(), 1, 5000);
        QCoreApplication::processEvents();
        QCOMPARE(gate.state(), StartupGate::Loading);

        check.answerWith(updateInfo(false));
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Failed, 5000);
        QCOMPARE(gate.loadError(), StartupGate::kLoadFailed);
        QCOMPARE(g.homesMade, 0);
        QVERIFY(g.syncRuns.isEmpty());
    }

    void aSilentUpdateCheckDelaysTheStartOnlyUntilItsWaitEnds()
    {
        Gate g;
        PendingCheck check;
        g.cloud.checkUpdate = check.check();
        // With a zero wait the gate does not hold the start for the check, so it reaches Ready
        // while the check is still pending.
        g.cloud.updateWait = std::chrono::milliseconds(0);
        StartupGate& gate = g.start();
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QCOMPARE(g.homesMade, 1);
        QCOMPARE(g.syncRuns, QList<bool>({true}));

        // The forced answer that comes late still takes the window, and the engine stops behind it.
        check.answerWith(updateInfo(true));
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::UpdateRequired, 5000);
        QCOMPARE(g.syncRuns, QList<bool>({true, false}));

        // A failing recheck changes nothing but the log.
        gate.recheckUpdate();
        // ignoreMessage must be set before the failure is logged; finished reaches 2 once both the
        // first check and this recheck have resumed.
        QTest::ignoreMessage(QtDebugMsg, "Mandatory update check failed: connection refused");
        check.answerWith(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(check.finished, 2, 5000);
        QCOMPARE(gate.state(), StartupGate::UpdateRequired);

        gate.recheckUpdate();
        check.answerWith(updateInfo(false));
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        // The lifted update starts the engine again, and the existing home is reused rather than
        // rebuilt.
        QCOMPARE(g.syncRuns, QList<bool>({true, false, true}));
        QCOMPARE(g.homesMade, 1);
    }

    void aFailingUpdateCheckIsOnlyLogged()
    {
        Gate g;
        PendingCheck check;
        g.cloud.checkUpdate = check.check();
        g.cloud.updateWait = std::chrono::minutes(1);
        StartupGate& gate = g.start();
        // The failure is logged at debug level, and the gate goes on to Ready without a mandatory
        // update.
        QTest::ignoreMessage(QtDebugMsg, "Mandatory update check failed: connection refused");
        check.answerWith(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QVERIFY(!gate.mandatoryUpdate());
    }

    void theServiceNamesTheUserAndTheStoredEmailIsTheFallback_data()
    {
        QTest::addColumn<QString>("document");
        // A null answer makes the fake request throw; an empty string is a reply that carries no
        // e-mail.
        QTest::addColumn<QString>("answer"); // null: the request fails
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("reports");
        const QString session = u"{\"auth_access_token_v1\":\"t0k3n\",\"auth_user_email_v1\":\"stored@example.com\"}"_s;
        // Reports happen only after the service has named the user, or with no token at all (then
        // reporting a null token); a failed request or an empty e-mail gives no report.
        QTest::newRow("service answers") << session << u"server@example.com"_s << true << u"server@example.com"_s
                                         << QStringList {u"t0k3n"_s};
        QTest::newRow("service unreachable")
            << session << QString() << true << u"stored@example.com"_s << QStringList();
        QTest::newRow("empty e-mail in the answer")
            << session << u""_s << true << u"stored@example.com"_s << QStringList();
        QTest::newRow("unreachable, nothing stored")
            << u"{\"auth_access_token_v1\":\"t0k3n\"}"_s << QString() << false << QString() << QStringList();
        QTest::newRow("no token") << QString() << u"server@example.com"_s << false << QString()
                                  << QStringList {QString()};
    }
    void theServiceNamesTheUserAndTheStoredEmailIsTheFallback()
    {
        QFETCH(QString, document);
        QFETCH(QString, answer);
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        QFETCH(QStringList, reports);
        Gate g;
        if (!document.isNull()) {
            g.seed(document);
        }
        QStringList asked;
        // Records every token it is asked about, then throws for a null answer or returns the
        // answer.
        g.cloud.me = [&asked, answer](QString token) -> QCoro::Task<QString> {
            asked.append(token);
            if (answer.isNull()) {
                throw std::runtime_error("offline");
            }
            co_return answer;
        };
        auto reporter = std::make_shared<RecordingReporter>();
        g.cloud.deviceReporter = reporter;
        StartupGate& gate = g.start();
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QCOMPARE(gate.signedIn(), signedIn);
        QCOMPARE(gate.signedInEmail(), email);
        // me is asked only when a token is stored, including the row with a token but no e-mail.
        QCOMPARE(asked, document.isNull() ? QStringList() : QStringList {u"t0k3n"_s});
        // Waited for, since the report may come after the gate is already Ready.
        QTRY_COMPARE_WITH_TIMEOUT(reporter->tokens, reports, 5000);
        // A failed request never removes the session.
        if (!document.isNull()) {
            QVERIFY(g.secureStore.value(SecureDocumentStorage::kStorageKey)->contains(u"t0k3n"_s));
        }
    }

    // A report may write the device's id to the vault, and a read waits for the writes issued
    // before it: the report starts once the home screen has read its list.
    void theDeviceIsReportedAfterTheHomeScreenHasItsList()
    {
        Gate g;
        auto reporter = std::make_shared<RecordingReporter>();
        std::optional<HomeScreen::Content> contentAtReport;
        reporter->onReport = [&g, &contentAtReport] {
            const HomeScreen* home = g.gate->home();
            // A missing home is recorded as Loading too, so an early report fails the comparison
            // below.
            contentAtReport = home != nullptr ? home->content() : HomeScreen::Loading;
        };
        g.cloud.deviceReporter = reporter;
        g.start();
        QTRY_VERIFY_WITH_TIMEOUT(contentAtReport.has_value(), 5000);
        QCOMPARE(*contentAtReport, HomeScreen::EmptyVault);
    }

    void aSignInForcesASync()
    {
        Gate g;
        StartupGate& gate = g.start();
        QTRY_COMPARE_WITH_TIMEOUT(gate.state(), StartupGate::Ready, 5000);
        QCOMPARE(g.forcedSyncs, 0);
        gate.signedInAs(u"alice@example.com"_s);
        // signedInAs forces the sync synchronously, once per sign-in.
        QCOMPARE(g.forcedSyncs, 1);
    }

    void secondLaunchAsksTheFirstToShowItself()
    {
        // A random 12-character suffix keeps the name apart from other runs and from the other
        // test.
        const QString key = u"quillkey-test-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        SingleInstance first(key);
        QVERIFY(first.claim());
        // The spy is attached before the second launch, so the request sent during its failed
        // claim is counted.
        QSignalSpy activation(&first, &SingleInstance::activationRequested);

        SingleInstance second(key);
        QVERIFY(!second.claim());
        QTRY_COMPARE_WITH_TIMEOUT(activation.count(), 1, 5000);
    }

    void aClosedInstanceLeavesTheNameFree()
    {
        const QString key = u"quillkey-test-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
        {
            // Going out of scope here frees the name, so next can claim it.
            SingleInstance gone(key);
            QVERIFY(gone.claim());
        }
        SingleInstance next(key);
        QVERIFY(next.claim());
    }
};

// Runs with a QCoreApplication only, since these tests need no GUI.
QTEST_GUILESS_MAIN(TestStartupGate)
#include "tst_startup_gate.moc"
