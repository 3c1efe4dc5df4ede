/*
 * Builds the texts shown after an import: a long one naming the source and a short one without it.
 * Both add a note on unsupported entries only when there were any.
 */
#include "import_messages.h"

namespace quillkey::ImportMessages {

namespace {

QString ending(int unsupported)
{
    // A zero or negative count gives only the closing full stop.
    if (unsupported < 1) {
        return QStringLiteral("。");
    }
    return QStringLiteral("，另有 %1 个不支持的非 TOTP 条目。").arg(unsupported);
}

} // namespace

QString longMessage(const QString& sourceLabel, const AddOutcome& outcome, int unsupported)
{
    return QStringLiteral("已从 %1 导入 %2 个账户，跳过 %3 个重复账户")
               .arg(sourceLabel, QString::number(outcome.added), QString::number(outcome.skipped))
        + ending(unsupported);
}

QString shortMessage(const AddOutcome& outcome, int unsupported)
{
    return QStringLiteral("已导入 %1 个账户，跳过 %2 个重复账户").arg(outcome.added).arg(outcome.skipped)
        + ending(unsupported);
}

} // namespace quillkey::ImportMessages
