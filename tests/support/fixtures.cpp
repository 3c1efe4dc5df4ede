/*
 * Locates fixture files: the shared folder, taken from the environment or a built-in default; the
 * tests' own folder; and the import cases together with their expected results.
 */
#include "fixtures.h"

#include <QDir>
#include <QFileInfo>

namespace quillkey::test {

QString sharedFixturesDir()
{
    QString dir = qEnvironmentVariable("QUILLKEY_FIXTURES_DIR");
    if (dir.isEmpty()) {
        dir = QStringLiteral(QUILLKEY_SHARED_FIXTURES_DIR);
    }
    // A folder that does not exist gives an empty string, which callers treat as absent.
    return QFileInfo(dir).isDir() ? QDir(dir).absolutePath() : QString();
}

QString ownFixture(const QString& relativePath)
{
    return QDir(QStringLiteral(QUILLKEY_TEST_FIXTURES_DIR)).filePath(relativePath);
}

QStringList sharedParseCases()
{
    QStringList cases;
    const QString root = sharedFixturesDir();
    if (root.isEmpty()) {
        return cases;
    }
    for (const char* folder : {"migration", "aegis", "otpauth"}) {
        const QDir dir(QDir(root).filePath(QLatin1String(folder)));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            // Files ending in .expected.json are the answers, not cases.
            if (!name.endsWith(QStringLiteral(".expected.json"))) {
                cases.append(dir.filePath(name));
            }
        }
    }
    return cases;
}

QString expectedFileFor(const QString& casePath)
{
    // Replaces the last extension, e.g. "aegis/plain.json" becomes "aegis/plain.expected.json".
    return casePath.left(casePath.lastIndexOf(u'.')) + QStringLiteral(".expected.json");
}

} // namespace quillkey::test
