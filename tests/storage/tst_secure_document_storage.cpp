/*
 * Tests SecureDocumentStorage over a MemorySecureStore and a fresh temporary support folder.
 * Reading takes the store entry under kKey when it holds more than white space; otherwise it falls
 * back to the legacy JSON file under "quillkey", copies it into the store and overwrites the file
 * with kMarker. init() gives every test and data row an empty QTemporaryDir, and storageOver()
 * hands the storage a folder resolver that returns that path. The table test checks the document
 * or the exact decoder error, and whether the move happened, judged by the store's write count and
 * the file's bytes. The other tests cover write formatting, a move whose read-back differs, store
 * and folder failures, and a read-only reader that leaves the move to a later writer.
 */
#include "core/errors.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using quillkey::test::awaitTask;

namespace {

// The store key the storage is expected to use; every check of what was written goes through
// store.value(kKey).
const QString kKey = QStringLiteral("quillkey_storage_v2");
// The exact bytes the legacy file must hold after a move; they are compared byte for byte, so the
// newline and the one-space indent matter.
const QByteArray kMarker = QByteArrayLiteral("{\n \"migrated_to_windows_secure_storage\": true\n}");

// The message the JSON decoder gives for the text.
QString decoderMessage(const QByteArray& text)
{
    // Runs the real decoder on the same bytes, so the expected message can be built without
    // spelling out the decoder's wording.
    try {
        (void)parseJson(text);
    } catch (const FormatError& e) {
        // Only a FormatError is caught; any other exception leaves the test function.
        return e.message();
    }
    // Text that parses yields an empty message.
    return {};
}

// Reads back something other than what was written, as a damaged store would.
class MisreadingStore : public MemorySecureStore
{
public:
    // Once anything has been written, every read appends a space, so a migration that reads its
    // copy back gets text that differs from what it wrote. Before the first write, values come
    // back unchanged.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        std::optional<QString> text = co_await MemorySecureStore::read(key);
        if (text && writeCount() > 0) {
            text->append(u' ');
        }
        co_return text;
    }
};

} // namespace

class TestSecureDocumentStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void readDocument_data();
    void readDocument();
    void writeDocumentIndentsTwoSpaces();
    void failedVerificationKeepsLegacyFile();
    void failuresPropagate();
    void readOnlyLeavesTheMigrationToTheWriter();

private:
    // The support folder that the resolver from storageOver() returns.
    [[nodiscard]] QString supportDir() const { return m_dir->path(); }
    [[nodiscard]] QString legacyPath() const
    {
        // The legacy file sits one folder below the support folder.
        return m_dir->filePath(QStringLiteral("quillkey/quillkey_storage.json"));
    }
    [[nodiscard]] SecureDocumentStorage storageOver(SecureStore& store) const
    {
        // The path is captured by value, so the resolver keeps working after this helper returns
        // and yields the same folder on every call.
        return SecureDocumentStorage(store, [dir = supportDir()] { return std::optional<QString>(dir); });
    }
    void writeLegacy(const QByteArray& bytes) const;
    [[nodiscard]] QByteArray legacyBytes() const;

    // Replaced in init(), so no case sees files that an earlier case left behind.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSecureDocumentStorage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSecureDocumentStorage::writeLegacy(const QByteArray& bytes) const
{
    // A failed QVERIFY here only returns from this helper; the failure is still recorded against
    // the calling test.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("quillkey"))));
    QFile file(legacyPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray TestSecureDocumentStorage::legacyBytes() const
{
    QFile file(legacyPath());
    // A missing file reads as empty bytes, so rows without a legacy file compare equal to an empty
    // QByteArray.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestSecureDocumentStorage::readDocument_data()
{
    QTest::addColumn<bool>("hasStored");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("hasLegacy");
    QTest::addColumn<QByteArray>("legacy");
    // The document read (compact JSON), or empty when the read fails.
    QTest::addColumn<QString>("result");
    // The failure's message; a message ending in "：" is followed by the decoder's text.
    QTest::addColumn<QString>("error");
    // True when the legacy document was moved: the store holds it and the file holds the marker.
    QTest::addColumn<bool>("migrated");

    // An empty string serves both as "no stored value" and as "no expected error"; readDocument()
    // tells the two apart through hasStored and error.isEmpty().
    const QString none;
    const QString storeList = QStringLiteral("Windows 安全存储 无效。");
    // The forms ending in "。" are compared as they stand. The forms ending in "：" get the
    // decoder's message for the failing source appended before the comparison.
    const QString storeBroken = QStringLiteral("Windows 安全存储 无效：");
    const QString legacyList = QStringLiteral("旧版 Windows 存储文件 无效。");
    const QString legacyBroken = QStringLiteral("旧版 Windows 存储文件 无效：");

    // clang-format off
    QTest::newRow("nothing anywhere")
        << false << none << false << QByteArray() << QStringLiteral("{}") << none << false;
    // A store entry holding only white space counts as absent. With no legacy file the result is
    // an empty object and nothing is written.
    QTest::newRow("blank store entry counts as absent")
        << true << QStringLiteral(" \n\t ") << false << QByteArray() << QStringLiteral("{}") << none << false;
    // The entry's member order (b before a) survives the read, and the legacy bytes stay as they
    // were.
    QTest::newRow("store entry wins, legacy file not looked at")
        << true << QStringLiteral("{\"b\":1,\"a\":[true]}") << true << QByteArray("{\"old\":1}")
        << QStringLiteral("{\"b\":1,\"a\":[true]}") << none << false;
    QTest::newRow("store entry is a list")
        << true << QStringLiteral("[1,2]") << false << QByteArray() << none << storeList << false;
    // A broken store entry is an error even though a valid legacy file sits beside it. No fallback
    // or move takes place.
    QTest::newRow("store entry is broken")
        << true << QStringLiteral("{\"a\":") << true << QByteArray("{}") << none << storeBroken << false;
    QTest::newRow("legacy document is moved")
        << false << none << true << QByteArray("{\"z\":\"张三\",\"a\":{\"n\":null}}")
        << QStringLiteral("{\"z\":\"张三\",\"a\":{\"n\":null}}") << none << true;
    QTest::newRow("legacy document under a blank store entry")
        << true << QStringLiteral("   ") << true << QByteArray("{\"k\":\"v\"}")
        << QStringLiteral("{\"k\":\"v\"}") << none << true;
    // A legacy file of white space reads as {} and still counts as moved: the store gets the
    // encoded {} and the file gets the marker.
    QTest::newRow("legacy white space is an empty document")
        << false << none << true << QByteArray(" \r\n ") << QStringLiteral("{}") << none << true;
    QTest::newRow("legacy marker is read like a document")
        << false << none << true << kMarker
        << QStringLiteral("{\"migrated_to_windows_secure_storage\":true}") << none << true;
    // A leading UTF-8 byte-order mark is skipped before decoding.
    QTest::newRow("legacy file with a byte-order mark")
        << false << none << true << QByteArray("\xEF\xBB\xBF{\"a\":1}") << QStringLiteral("{\"a\":1}") << none << true;
    QTest::newRow("legacy file is a list")
        << false << none << true << QByteArray("[]") << none << legacyList << false;
    QTest::newRow("legacy file is broken")
        << false << none << true << QByteArray("{\"a\" 1}") << none << legacyBroken << false;
    // clang-format on
}

void TestSecureDocumentStorage::readDocument()
{
    QFETCH(bool, hasStored);
    QFETCH(QString, stored);
    QFETCH(bool, hasLegacy);
    QFETCH(QByteArray, legacy);
    QFETCH(QString, result);
    QFETCH(QString, error);
    QFETCH(bool, migrated);

    MemorySecureStore store;
    if (hasStored) {
        store.setValue(kKey, stored);
    }
    if (hasLegacy) {
        writeLegacy(legacy);
    }
    SecureDocumentStorage storage = storageOver(store);

    // If no FormatError is thrown, message stays empty and the comparison below fails.
    if (!error.isEmpty()) {
        QString message;
        try {
            (void)awaitTask(storage.readDocument());
        } catch (const FormatError& e) {
            message = e.message();
        }
        // The store entry is decoded first whenever it exists, so its text is the source of the
        // error; otherwise the legacy bytes are.
        const QByteArray source = hasStored ? stored.toUtf8() : legacy;
        QCOMPARE(message, error.endsWith(u'：') ? error + decoderMessage(source) : error);
    } else {
        const Json document = awaitTask(storage.readDocument());
        QCOMPARE(dumpJsonText(document), result);
    }

    if (migrated) {
        QCOMPARE(store.writeCount(), 1);
        // A move writes exactly once, and what it writes is SecureDocumentStorage::encode of the
        // expected document.
        QCOMPARE(store.value(kKey), SecureDocumentStorage::encode(parseJson(result)));
        QCOMPARE(legacyBytes(), kMarker);
    } else {
        QCOMPARE(store.writeCount(), 0);
        // Without a move the file is neither created nor deleted.
        QCOMPARE(QFile::exists(legacyPath()), hasLegacy);
        QCOMPARE(legacyBytes(), legacy);
    }
    // When the store has nothing usable, the quillkey folder exists afterwards. In rows without a
    // legacy file the test never created it, so the storage must have.
    if (!hasStored || stored.trimmed().isEmpty()) {
        QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("quillkey"))).isDir());
    }
}

void TestSecureDocumentStorage::writeDocumentIndentsTwoSpaces()
{
    MemorySecureStore store;
    writeLegacy("{\"legacy\":true}");
    SecureDocumentStorage storage = storageOver(store);
    // The member order b, a is not alphabetical, so the expected text shows that keys keep their
    // order. The non-ASCII value is also stored as is.
    awaitTask(storage.writeDocument(parseJson(QByteArray("{\"b\":[1,{\"x\":\"张三\"}],\"a\":{}}"))));
    // Nested levels are indented by two spaces each, and the empty object stays on one line.
    QCOMPARE(store.value(kKey),
        QStringLiteral("{\n  \"b\": [\n    1,\n    {\n      \"x\": \"张三\"\n    }\n  ],\n  \"a\": {}\n}"));
    // Writing never touches the legacy file.
    QCOMPARE(legacyBytes(), QByteArray("{\"legacy\":true}"));
}

void TestSecureDocumentStorage::failedVerificationKeepsLegacyFile()
{
    MisreadingStore store;
    const QByteArray legacy("{\"accounts_list_v1\":\"[]\"}");
    writeLegacy(legacy);
    SecureDocumentStorage storage = storageOver(store);

    QString message;
    try {
        (void)awaitTask(storage.readDocument());
    } catch (const StateError& e) {
        message = e.message();
    }
    // The move is reported as a StateError, not as a FormatError.
    QCOMPARE(message, QStringLiteral("无法验证 Windows 安全存储迁移结果。"));
    // The legacy file is still in place, because the marker is only written after the read-back
    // matches.
    QCOMPARE(legacyBytes(), legacy);
    // The copy itself did land in the store, in the same two-space form that writeDocument()
    // produces.
    QCOMPARE(store.value(kKey), QStringLiteral("{\n  \"accounts_list_v1\": \"[]\"\n}"));

    // The written copy is now what a read finds; the legacy file stays untouched.
    QCOMPARE(dumpJsonText(awaitTask(storage.readDocument())), QStringLiteral("{\"accounts_list_v1\":\"[]\"}"));
    // The second read found the stored copy: the appended space does not break decoding, so there
    // was no second move and no second write.
    QCOMPARE(store.writeCount(), 1);
    QCOMPARE(legacyBytes(), legacy);
}

void TestSecureDocumentStorage::failuresPropagate()
{
    const QByteArray legacy("{\"a\":1}");
    writeLegacy(legacy);

    // A store that cannot be read must not be taken for an empty one.
    MemorySecureStore unreadable;
    // The read failure must come out as a SecureStoreError, not be taken as an empty store
    // followed by a fall back to the legacy file.
    unreadable.failRead();
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, (void)awaitTask(storageOver(unreadable).readDocument()));
    QCOMPARE(unreadable.writeCount(), 0);
    QCOMPARE(legacyBytes(), legacy);

    MemorySecureStore unwritable;
    // With the store refusing writes, the move fails before anything is stored, and the file is
    // not replaced by the marker.
    unwritable.failWrite();
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, (void)awaitTask(storageOver(unwritable).readDocument()));
    QCOMPARE(unwritable.value(kKey), std::nullopt);
    QCOMPARE(legacyBytes(), legacy);

    MemorySecureStore store;
    // The resolver gives no folder. With nothing stored and no legacy file to look for, reading
    // throws a StateError.
    SecureDocumentStorage withoutFolder(store, [] { return std::optional<QString>(); });
    QVERIFY_THROWS_EXCEPTION(StateError, (void)awaitTask(withoutFolder.readDocument()));
    // ...but a stored document needs no folder.
    store.setValue(kKey, QStringLiteral("{}"));
    QCOMPARE(dumpJsonText(awaitTask(withoutFolder.readDocument())), QStringLiteral("{}"));
}

void TestSecureDocumentStorage::readOnlyLeavesTheMigrationToTheWriter()
{
    const QByteArray legacy("{\"accounts_list_v1\":\"[]\",\"a\":1}");
    writeLegacy(legacy);
    MemorySecureStore store;

    SecureDocumentStorage reader = storageOver(store);
    // The read-only reader still returns the legacy document, but it neither writes to the store
    // nor replaces the file.
    reader.setReadOnly(true);
    // The legacy bytes are already compact and in member order, so they equal the compact dump.
    QCOMPARE(dumpJsonText(awaitTask(reader.readDocument())), QString::fromUtf8(legacy));
    QCOMPARE(store.writeCount(), 0);
    QCOMPARE(legacyBytes(), legacy);

    SecureDocumentStorage writer = storageOver(store);
    // A normal reader over the same, still empty store performs the move then.
    QCOMPARE(dumpJsonText(awaitTask(writer.readDocument())), QString::fromUtf8(legacy));
    QCOMPARE(store.writeCount(), 1);
    QCOMPARE(legacyBytes(), kMarker);
}

QTEST_GUILESS_MAIN(TestSecureDocumentStorage)
#include "tst_secure_document_storage.moc"
