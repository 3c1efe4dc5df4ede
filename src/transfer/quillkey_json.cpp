#include "quillkey_json.h"

#include <QDateTime>
#include <QTimeZone>

namespace quillkey::QuillkeyJson {

QString write(const QList<Account>& accounts, const Clock& clock)
{
    Json list = Json::array();
    for (const Account& account : accounts) {
        list.push_back(account.toJson());
    }
    // ISO 8601 in UTC with milliseconds; the clock has no finer resolution, so no microseconds follow.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock(), QTimeZone::utc());
    const QString exportedAt = now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + u'Z';

    Json file = Json::object();
    file["format"] = kFormatTag;
    file["version"] = 1;
    file["exportedAt"] = toStd(exportedAt);
    file["accounts"] = std::move(list);
    return dumpJsonText(file, 2);
}

} // namespace quillkey::QuillkeyJson
