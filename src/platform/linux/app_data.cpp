/*
 * Finds this program's per-user data folder under the platform's generic data location, without
 * creating it.
 */
#include "app_data.h"

#include <QDir>
#include <QStandardPaths>

namespace quillkey {

std::optional<QString> appDataDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        return std::nullopt;
    }
    return QDir(base).filePath(QStringLiteral("quillkey"));
}

} // namespace quillkey
