/*
 * Checks how SyncStatusCard turns the sync engine's state into what the card shows. A data-driven
 * table pairs Inputs built by signedIn with the expected Face, and states compares each field of
 * describe's result one by one. lastSuccessInLocalTime fixes how the last-success time is
 * formatted with and without a zone. followsTheEngine wires a live card to a SyncEngine over a
 * VaultStore in a temporary folder. It checks that the card redraws on the engine's notices and
 * that its button reaches the sign-in callback.
 */
#include "platform/memory/memory_secure_store.h"
#include "settings/sync_status_card.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "sync/sync_engine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;
using Face = SyncStatusCard::Face;
using Action = SyncStatusCard::Action;

// Both types are stored as QTest row data, which needs them registered as metatypes for addColumn
// and QFETCH to accept them.
Q_DECLARE_METATYPE(SyncStatusCard::Inputs)
Q_DECLARE_METATYPE(SyncStatusCard::Face)

namespace {

// Expected texts reused across rows, so a change of wording needs one edit here instead of one per
// row.
const QString kEmail = QStringLiteral("owner@example.com");
const QString kNeverLine = QStringLiteral("上次成功同步：尚无记录");
const QString kHint = QStringLiteral("应用打开时会自动重试，也可立即手动重试。");
const QString kPendingExplanation = QStringLiteral("本机更改已保存，正在等待同步到云端。");
const QString kIdleExplanation = QStringLiteral("同步本机更改，并获取云端最新数据。");

// 2026-03-01 08:05:09 UTC, shown in Shanghai (UTC+8, no daylight saving).
const QDateTime kLast(QDate(2026, 3, 1), QTime(8, 5, 9), Qt::UTC);
// states always passes the Shanghai zone explicitly, so this expected line does not depend on the
// zone of the machine running the test.
const QString kLastLine = QStringLiteral("上次成功同步：2026-03-01 16:05:09");

// Builds count queued changes with distinct ids id0, id1… and records r0, r1…; a count of zero
// gives an empty list, which the rows expect to produce no pending line.
QList<PendingChange> pending(int count)
{
    QList<PendingChange> changes;
    for (int i = 0; i < count; ++i) {
        changes.append(
            PendingChange {QStringLiteral("id%1").arg(i), QStringLiteral("r%1").arg(i), false, std::nullopt});
    }
    return changes;
}

// Builds a signed-in snapshot with the switch on, an e-mail and a token, plus the queue length,
// error kind, last success and whether a run is in progress; the third Inputs member, the local
// error, stays empty, so each row overrides only what it tests.
SyncStatusCard::Inputs signedIn(int queued = 0, std::optional<QString> error = std::nullopt,
    std::optional<QDateTime> last = std::nullopt, bool syncing = false)
{
    SyncSnapshot status;
    status.enabled = true;
    status.email = kEmail;
    status.accessToken = QStringLiteral("token");
    status.epoch = QStringLiteral("epoch");
    status.pending = pending(queued);
    status.lastSuccess = std::move(last);
    status.error = std::move(error);
    return {syncing, status, std::nullopt};
}

// Arguments follow Face's member order, and several are QStrings, so swapping two of them would
// still compile and only fail at comparison time.
Face face(const char* title, const QString& explanation, const QString& pendingLine, const QString& lastLine,
    const QString& hint, const char* button, Action action, SyncStatusCard::Mark mark, bool warning)
{
    return Face {QString::fromUtf8(title), explanation, pendingLine, lastLine, hint, QString::fromUtf8(button), action,
        mark, warning};
}

} // namespace

class TestSyncStatusCard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every title, text, line, mark and button of the card, from the engine's status.
    void states_data()
    {
        QTest::addColumn<SyncStatusCard::Inputs>("inputs");
        QTest::addColumn<SyncStatusCard::Face>("expected");

        // With no last success the last line still appears, using the never-synced text, while an
        // empty queue leaves the pending line empty.
        QTest::newRow("never synced, idle, nothing queued")
            << signedIn()
            << face("尚未完成首次同步", kIdleExplanation, {}, kNeverLine, {}, "立即同步", Action::Sync,
                   SyncStatusCard::Cloud, false);
        QTest::newRow("in step") << signedIn(0, std::nullopt, kLast)
                                 << face("已与云端同步", kIdleExplanation, {}, kLastLine, {}, "立即同步", Action::Sync,
                                        SyncStatusCard::Cloud, false);
        // Three queued changes switch the title and explanation to the pending wording and add the
        // pending line; the button is still a plain sync.
        QTest::newRow("three changes queued")
            << signedIn(3, std::nullopt, kLast)
            << face("有 3 项更改待同步", kPendingExplanation, QStringLiteral("待同步：3 项更改"), kLastLine, {},
                   "立即同步", Action::Sync, SyncStatusCard::Cloud, false);
        // While a run is in progress the button has no action and the mark is a spinner; with no
        // last success the title uses the first-sync wording.
        QTest::newRow("first run in progress")
            << signedIn(2, std::nullopt, std::nullopt, true)
            << face("正在进行首次同步…", QStringLiteral("同步期间可以继续使用验证码。"),
                   QStringLiteral("待同步：2 项更改"), kNeverLine, {}, "同步中…", Action::None, SyncStatusCard::Spinner,
                   false);
        // A run after a failure keeps the neutral fill; the retry hint belongs to the failure.
        QTest::newRow("run in progress after a network failure")
            << signedIn(0, QStringLiteral("network"), kLast, true)
            << face("正在同步…", QStringLiteral("同步期间可以继续使用验证码。"), {}, kLastLine, kHint, "同步中…",
                   Action::None, SyncStatusCard::Spinner, false);
        // A network failure takes over the title, but the pending line still shows; the warning
        // mark and flag are set and the button turns into a retry.
        QTest::newRow("network failure, two queued")
            << signedIn(2, QStringLiteral("network"), kLast)
            << face("同步未完成", QStringLiteral("无法连接网络，本机数据仍可使用。"),
                   QStringLiteral("待同步：2 项更改"), kLastLine, kHint, "重试同步", Action::Sync,
                   SyncStatusCard::Warning, true);

        // Failure kinds that share the failure title and retry button but each have their own
        // explanation; storage is the only one with no retry hint.
        const struct
        {
            const char* kind;
            const char* text;
            bool hint;
        } failures[] = {
            {"timeout", "连接超时，请检查网络后重试。", true},
            {"server", "云端暂时不可用，请稍后重试。", true},
            {"conflict", "验证码记录存在同步冲突，请确认登录账号并更新客户端。", true},
            {"response", "暂时无法确认云端数据，请重试。", true},
            {"storage", "无法保存同步状态，请检查本机存储后重试。", false},
        };
        // addRow formats a row name per kind, so each failure is reported as its own row.
        for (const auto& failure : failures) {
            QTest::addRow("failure %s", failure.kind)
                << signedIn(0, QString::fromUtf8(failure.kind))
                << face("同步未完成", QString::fromUtf8(failure.text), {}, kNeverLine, failure.hint ? kHint : QString(),
                       "重试同步", Action::Sync, SyncStatusCard::Warning, true);
        }

        // An auth error sends the button to the sign-in callback instead of a sync run, and queued
        // changes are still counted.
        QTest::newRow("expired login") << signedIn(1, QStringLiteral("auth"), kLast)
                                       << face("需要重新登录", QStringLiteral("登录已过期，重新登录后继续同步。"),
                                              QStringLiteral("待同步：1 项更改"), kLastLine, {}, "重新登录",
                                              Action::SignIn, SyncStatusCard::Warning, true);

        // A default Inputs with only the switch on: no e-mail, token or last success, and not
        // syncing.
        SyncStatusCard::Inputs signedOut;
        signedOut.status.enabled = true;
        QTest::newRow("switch on, signed out entirely")
            << signedOut
            << face("登录后开始同步", QStringLiteral("验证码已保存在本机，注册或登录后会自动同步到账号。"), {},
                   kNeverLine, {}, "登录 / 注册", Action::SignIn, SyncStatusCard::Cloud, false);

        // An e-mail without a token (an older sign-in lost its token): sign in again.
        SyncStatusCard::Inputs noToken = signedIn();
        // signedIn's e-mail with the token cleared: the title asks for sign-in again, but with the
        // idle explanation and no warning, unlike the expired-login row.
        noToken.status.accessToken = std::nullopt;
        QTest::newRow("e-mail without token") << noToken
                                              << face("需要重新登录", kIdleExplanation, {}, kNeverLine, {}, "重新登录",
                                                     Action::SignIn, SyncStatusCard::Cloud, false);

        // A failure that could not be stored outranks the stored state.
        SyncStatusCard::Inputs local = signedIn(0, std::nullopt, kLast);
        // Only localError carries a failure here, the snapshot has none; the expected face is the
        // storage failure, without the retry hint.
        local.localError = QStringLiteral("storage");
        QTest::newRow("local storage failure")
            << local
            << face("同步未完成", QStringLiteral("无法保存同步状态，请检查本机存储后重试。"), {}, kLastLine, {},
                   "重试同步", Action::Sync, SyncStatusCard::Warning, true);
    }

    // Fields are compared one at a time so a failure names the field that differs; the action enum
    // is compared as int.
    void states()
    {
        QFETCH(SyncStatusCard::Inputs, inputs);
        QFETCH(SyncStatusCard::Face, expected);
        // The fixed zone is what makes kLastLine predictable on any machine.
        const Face actual = SyncStatusCard::describe(inputs, QTimeZone("Asia/Shanghai"));
        QCOMPARE(actual.title, expected.title);
        QCOMPARE(actual.explanation, expected.explanation);
        QCOMPARE(actual.pendingLine, expected.pendingLine);
        QCOMPARE(actual.lastSyncLine, expected.lastSyncLine);
        QCOMPARE(actual.retryHint, expected.retryHint);
        QCOMPARE(actual.buttonLabel, expected.buttonLabel);
        QCOMPARE(int(actual.action), int(expected.action));
        QCOMPARE(actual.mark, expected.mark);
        QCOMPARE(actual.warning, expected.warning);
    }

    // Without a zone the time is the system's local time, to the second.
    void lastSuccessInLocalTime()
    {
        // 999 milliseconds past the second: both expected lines end at second 58, so milliseconds
        // are dropped, not rounded up into the next second.
        const QDateTime utc(QDate(2026, 12, 31), QTime(23, 59, 58, 999), Qt::UTC);
        // Without a zone argument describe uses local time, so the expected line is built with
        // toLocalTime and the same format.
        const Face shown = SyncStatusCard::describe(signedIn(0, std::nullopt, utc));
        QCOMPARE(shown.lastSyncLine,
            QStringLiteral("上次成功同步：") + utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(SyncStatusCard::describe(signedIn(0, std::nullopt, utc), QTimeZone::utc()).lastSyncLine,
            QStringLiteral("上次成功同步：2026-12-31 23:59:58"));
    }

    // The card redraws on the engine's notices and its button reaches the engine or the sign-in.
    void followsTheEngine()
    {
        // An in-memory secure store plus a temporary folder as the storage location, so the test
        // touches no system keyring.
        MemorySecureStore secure;
        QTemporaryDir folder;
        VaultStore store(SecureDocumentStorage(secure, [path = folder.path()] { return std::optional<QString>(path); }),
            FakeClock(1714552200250).clock());
        // Nobody listens there: the engine is never started and its requests are never answered in time.
        CloudEndpoint nowhere;
        nowhere.baseUrl = QStringLiteral("http://127.0.0.1:9");
        SyncEngine engine(store, AccountsApi(nowhere));
        int signIns = 0;
        // The sign-in callback only counts its calls, so activate's routing can be checked by the
        // counter.
        SyncStatusCard card(engine, [&signIns] { ++signIns; });
        // Counts the card's changed emissions from here on.
        QSignalSpy changed(&card, &SyncStatusCard::changed);

        // Sync switched on with nobody signed in, then refreshed: the card must show the
        // signed-out face, and changed must have fired at least once.
        awaitTask(store.setSyncEnabled(true));
        awaitTask(engine.refreshStatus());
        QCOMPARE(card.title(), QStringLiteral("登录后开始同步"));
        QCOMPARE(card.buttonLabel(), QStringLiteral("登录 / 注册"));
        QVERIFY(changed.count() > 0);
        // In the signed-out face activate runs the sign-in callback exactly once.
        card.activate();
        QCOMPARE(signIns, 1);

        // One saved account before signing in: after the refresh the card shows one queued change
        // and an enabled button.
        awaitTask(store.saveAccount(Account(
            QStringLiteral("a"), QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("JBSWY3DPEHPK3PXP"))));
        awaitTask(store.signIn(QStringLiteral("token"), kEmail));
        awaitTask(engine.refreshStatus());
        QCOMPARE(card.title(), QStringLiteral("有 1 项更改待同步"));
        QCOMPARE(card.pendingLine(), QStringLiteral("待同步：1 项更改"));
        QVERIFY(card.buttonEnabled());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, whose event loop the awaits and the
// signal spy rely on.
QTEST_GUILESS_MAIN(TestSyncStatusCard)
#include "tst_sync_status_card.moc"
