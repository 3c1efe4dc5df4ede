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
    return QFileInfo(dir).isDir() ? QDir(dir).absolutePath() : QString();
}

QString ownFixture(const QString& relativePath)
{
    return QDir(QStringLiteral(QUILLKEY_TEST_FIXTURES_DIR)).filePath(relativePath);
}

} // namespace quillkey::test
