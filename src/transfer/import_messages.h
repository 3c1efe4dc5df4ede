#pragma once

#include "import_result.h"

#include <QString>

// The result texts of imports.
namespace quillkey::ImportMessages {

// After a file import: "已从 <label> 导入 A 个账户，跳过 S 个重复账户。" (+ the unsupported ending).
[[nodiscard]] QString longMessage(const QString& sourceLabel, const AddOutcome& outcome, int unsupported);
// After a QR import: "已导入 A 个账户，跳过 S 个重复账户。" (+ the unsupported ending).
[[nodiscard]] QString shortMessage(const AddOutcome& outcome, int unsupported);

} // namespace quillkey::ImportMessages
