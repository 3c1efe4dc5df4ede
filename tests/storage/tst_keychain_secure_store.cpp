/*
 * Exercises SecretServiceStore against the session's Secret Service: missing keys, replacement, a
 * large round trip, preparing on a worker thread, items shared with QtKeychain, and a locked
 * keyring. Every test appends the keys it writes to m_keys, and cleanupTestCase deletes them
 * through QtKeychain delete jobs, so entries do not outlive the run. initTestCase writes a probe
 * entry to decide whether the suite runs at all. Every await passes an explicit timeout, matching
 * the 20-second blocking D-Bus calls.
 */
#include "core/errors.h"
#include "core/uuid.h"
#include "keyring_control.h"
#include "platform/linux/secret_service_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_document.h"
#include "storage/vault_store.h"
#include "support/await_task.h"

#include <QTest>
#include <QThread>
#include <qt6keychain/keychain.h>

using namespace quillkey;
using quillkey::test::awaitTask;
namespace keyring = quillkey::test::keyring;

// Runs against the real Secret Service of the session. scripts/test provides an unlocked
// gnome-keyring and sets QUILLKEY_EXPECT_SECRET_SERVICE, which turns an unreachable service from a
// skip into a failure. Entries go under a service name of their own and are removed afterwards.
class TestSecretServiceStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void missingKeyReadsAsNone();
    void writeReplacesText();
    void largeDocumentRoundTrip();
    void preparesOnTheWorker();
    void sharesItemsWithQtKeychain();
    void lockedKeyringIsAnErrorNotAnEmptyStore();
    void messagesNameTheKeyring();

private:
    // Deletes one key of m_service through QtKeychain rather than through the store under test.
    void remove(const QString& key);

    // A fresh uuid per run keeps these entries apart from the program's real data and from other
    // runs in the same keyring.
    QString m_service = QStringLiteral("quillkey-test-") + newUuid();
    // Keys to delete at the end; duplicates occur, since two tests append kStorageKey, and each
    // copy is simply deleted again.
    QStringList m_keys;
};

void TestSecretServiceStore::initTestCase()
{
    // Without the expect variable, a missing session bus skips the whole suite; with it set, the
    // probe below always runs and any failure becomes a QFAIL.
    const bool expected = qEnvironmentVariableIsSet("QUILLKEY_EXPECT_SECRET_SERVICE");
    if (!expected && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QSKIP("no D-Bus session bus, so no Secret Service (./scripts/test provides one)");
    }
    SecretServiceStore store(m_service);
    const QString probe = QStringLiteral("probe");
    // The probe key is recorded before the write, so cleanup removes it whatever the write's
    // outcome.
    m_keys.append(probe);
    try {
        // The probe write is what proves the service is usable; any std::exception it throws fails
        // the suite when a service was expected, and skips it otherwise.
        awaitTask(store.write(probe, QStringLiteral("probe")), 20000);
    } catch (const std::exception& e) {
        if (expected) {
            QFAIL(qPrintable(
                QStringLiteral("Secret Service expected but unusable: %1").arg(QString::fromUtf8(e.what()))));
        }
        QSKIP(qPrintable(QStringLiteral("no usable Secret Service: %1").arg(QString::fromUtf8(e.what()))));
    }
}

void TestSecretServiceStore::cleanupTestCase()
{
    for (const QString& key : std::as_const(m_keys)) {
        remove(key);
    }
}

void TestSecretServiceStore::remove(const QString& key)
{
    QKeychain::DeletePasswordJob job(m_service);
    // Auto-delete is off because the job lives on the stack; the finished handler sets a local
    // flag and qWaitFor spins the event loop for up to 20 seconds until it is set.
    job.setAutoDelete(false);
    job.setKey(key);
    bool finished = false;
    connect(&job, &QKeychain::Job::finished, this, [&finished] { finished = true; });
    job.start();
    // A QVERIFY here returns from this helper only, so a timed-out delete marks a failure while
    // cleanupTestCase goes on with the next key.
    QVERIFY(QTest::qWaitFor([&finished] { return finished; }, 20000));
}

void TestSecretServiceStore::missingKeyReadsAsNone()
{
    SecretServiceStore store(m_service);
    // A key that was never written reads as an empty optional, not as an error.
    QCOMPARE(awaitTask(store.read(QStringLiteral("never-written")), 20000), std::nullopt);
}

void TestSecretServiceStore::writeReplacesText()
{
    SecretServiceStore store(m_service);
    const QString key = QStringLiteral("replace");
    m_keys.append(key);
    // A long mixed-script value is written first, so the short second write must fully replace it,
    // with no trace of the old text left.
    awaitTask(store.write(key, QStringLiteral("{\"first\": \"一个很长的文本 with more text\"}")), 20000);
    awaitTask(store.write(key, QStringLiteral("{}")), 20000);
    QCOMPARE(awaitTask(store.read(key), 20000), QStringLiteral("{}"));
}

void TestSecretServiceStore::largeDocumentRoundTrip()
{
    // 500 accounts with texts that trip up encoders: CJK, emoji, quotes, backslashes, control characters.
    QList<Account> accounts;
    // Every third account uses SHA256 and the rest SHA1, even indexes get 6 digits and odd ones 8,
    // all with period 30; 500 of them encode to over 200 000 UTF-8 bytes, which the QVERIFY below
    // checks.
    for (int i = 0; i < 500; ++i) {
        accounts.append(Account(newUuid(), QStringLiteral("用户%1@例子.中国 \"q\" \\ 😀\t").arg(i),
            QStringLiteral("发行方 %1 Ünïcødé").arg(i), QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"),
            i % 3 == 0 ? QStringLiteral("SHA256") : QStringLiteral("SHA1"), i % 2 == 0 ? 6 : 8, 30));
    }
    // The document is built by hand with the vault map, an empty active owner, the accounts and a
    // token, then encoded the way SecureDocumentStorage stores it.
    Json document = Json::object();
    document[VaultDocument::kVaults] = Json::object();
    document[VaultDocument::kActiveOwner] = "";
    VaultDocument::writeAccounts(document, accounts);
    document[VaultDocument::kAccessToken] = "token";
    const QString text = SecureDocumentStorage::encode(document);
    QVERIFY(text.toUtf8().size() > 200000);

    SecretServiceStore store(m_service);
    // The real storage key, so that the VaultStore built below reads this same item.
    m_keys.append(SecureDocumentStorage::kStorageKey);
    awaitTask(store.write(SecureDocumentStorage::kStorageKey, text), 20000);
    const std::optional<QString> readBack = awaitTask(store.read(SecureDocumentStorage::kStorageKey), 20000);
    QVERIFY(readBack.has_value());
    // Compared as UTF-8 bytes, so any change to the emoji, control or CJK characters fails the
    // test.
    QCOMPARE(readBack->toUtf8(), text.toUtf8());

    // And the whole way up: a new store object and a vault store over it see the same accounts.
    SecretServiceStore reopened(m_service);
    VaultStore vault(SecureDocumentStorage(reopened, [] { return std::optional<QString>(); }));
    QCOMPARE(awaitTask(vault.getAccounts(), 20000), accounts);
}

void TestSecretServiceStore::preparesOnTheWorker()
{
    SecretServiceStore store(m_service);
    const QString key = QStringLiteral("prepared");
    m_keys.append(key);
    awaitTask(store.write(key, QStringLiteral("{\"n\": 1}")), 20000);

    QThread* preparedOn = nullptr;
    // The prepare callback records the thread it runs on before parsing; the two pointer checks
    // require a thread that exists and is not the test's own.
    const SecureStore::Prepare parse = [&preparedOn](const QString& text) -> std::any {
        preparedOn = QThread::currentThread();
        return parseJson(text);
    };
    const std::optional<std::any> prepared = awaitTask(store.readPrepared(key, parse), 20000);
    QVERIFY(prepared.has_value());
    QCOMPARE(std::any_cast<Json>(*prepared).at("n").get<int>(), 1);
    QVERIFY(preparedOn != nullptr);
    QVERIFY(preparedOn != QThread::currentThread());

    // Nothing to prepare for a key that holds nothing; what prepare throws reaches the reader.
    bool called = false;
    // For a key that holds nothing, readPrepared returns no value and never calls prepare.
    const SecureStore::Prepare noteCall = [&called](const QString&) {
        called = true;
        return std::any();
    };
    QCOMPARE(awaitTask(store.readPrepared(QStringLiteral("never-written"), noteCall), 20000).has_value(), false);
    QVERIFY(!called);
    const SecureStore::Prepare refuse = [](const QString&) -> std::any { throw FormatError(QStringLiteral("bad")); };
    // A FormatError thrown by prepare on the worker reaches the awaiting caller with its type
    // intact.
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)awaitTask(store.readPrepared(key, refuse), 20000));
}

namespace {

// Runs a QtKeychain job to its end.
template<typename Job> void runJob(Job& job)
{
    // Same wait as remove: a stack job with auto-delete off and a flag set on finished; the job
    // itself is the handler's context object.
    job.setAutoDelete(false);
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
    job.start();
    QVERIFY(QTest::qWaitFor([&finished] { return finished; }, 20000));
}

} // namespace

void TestSecretServiceStore::sharesItemsWithQtKeychain()
{
    // Documents written by the versions that stored through QtKeychain are found, and the other
    // way round, so the same item is replaced rather than a second one added.
    const QString key = QStringLiteral("shared");
    m_keys.append(key);
    {
        // The QtKeychain write job lives in its own scope, so it is destroyed before the store
        // reads the item.
        QKeychain::WritePasswordJob job(m_service);
        job.setKey(key);
        job.setTextData(QStringLiteral("{\"from\": \"QtKeychain 文本\"}"));
        runJob(job);
        QCOMPARE(job.error(), QKeychain::NoError);
    }
    SecretServiceStore store(m_service);
    QCOMPARE(awaitTask(store.read(key), 20000), QStringLiteral("{\"from\": \"QtKeychain 文本\"}"));

    // Written by the store and read by a QtKeychain job: that client must see exactly the text the
    // store wrote.
    awaitTask(store.write(key, QStringLiteral("{\"from\": \"岚钥\"}")), 20000);
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    runJob(job);
    QCOMPARE(job.error(), QKeychain::NoError);
    QCOMPARE(job.textData(), QStringLiteral("{\"from\": \"岚钥\"}"));
}

void TestSecretServiceStore::lockedKeyringIsAnErrorNotAnEmptyStore()
{
    SecretServiceStore store(m_service);
    const QString key = QStringLiteral("locked");
    m_keys.append(key);
    // A document with real content, so a locked read that wrongly answered none or returned stale
    // text would show up.
    const QString document = QStringLiteral("{\"accounts_list_v1\": \"[]\", \"kept\": \"保留\"}");
    awaitTask(store.write(key, document), 20000);

    QVERIFY(keyring::lock());
    // No prompt can be answered here, so the unlock fails: the read must fail, never answer "none".
    QString message;
    try {
        // A longer timeout, since the read may wait on an unlock attempt before failing; any
        // outcome other than SecureStoreError becomes a message that cannot match the expected
        // one.
        const auto value = awaitTask(store.read(key), 60000);
        message = value ? QStringLiteral("read while locked: ") + *value : QStringLiteral("read as none");
    } catch (const SecureStoreError& e) {
        message = QString::fromUtf8(e.what());
    }
    // An item that does not exist is still "none", locked or not.
    const auto missing = awaitTask(store.read(QStringLiteral("never-written")), 20000);
    // Unlocked before any QCOMPARE, because a failing compare returns at once and would leave the
    // keyring locked for the tests that follow.
    QVERIFY(keyring::unlock());
    QCOMPARE(message, QStringLiteral("系统密钥环已锁定，无法读取岚钥的数据。请解锁密钥环后重试。"));
    QCOMPARE(missing, std::nullopt);
    // Once unlocked, the same item reads back unchanged.
    QCOMPARE(awaitTask(store.read(key), 20000), document);
}

void TestSecretServiceStore::messagesNameTheKeyring()
{
    SecretServiceStore store(m_service);
    m_keys.append(SecureDocumentStorage::kStorageKey);
    // A JSON array instead of an object under the storage key, so readDocument throws FormatError,
    // and its message must name the keyring.
    awaitTask(store.write(SecureDocumentStorage::kStorageKey, QStringLiteral("[1]")), 20000);
    SecureDocumentStorage storage(store, [] { return std::optional<QString>(); });
    QString message;
    try {
        awaitTask(storage.readDocument(), 20000);
    } catch (const FormatError& e) {
        message = e.message();
    }
    QCOMPARE(message, QStringLiteral("系统密钥环 无效。"));
}

QTEST_GUILESS_MAIN(TestSecretServiceStore)
#include "tst_keychain_secure_store.moc"
