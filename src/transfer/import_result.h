#pragma once

#include "core/account.h"
#include "core/json.h"

#include <QList>
#include <QString>

namespace quillkey {

// What an import reader gives.
struct ImportResult
{
    // "岚钥 JSON", "Aegis JSON", "Google 验证器迁移" or "otpauth 文本".
    QString sourceLabel;
    QList<Account> accounts;
    // Entries that were recognised but are not TOTP.
    int unsupportedCount = 0;
};

// {"sourceLabel", "unsupportedCount", "accounts": [Account.toJson, …]}, as quillkey-cli prints it.
[[nodiscard]] Json importResultToJson(const ImportResult& result);

// What adding the accounts of an import to the vault gave.
struct AddOutcome
{
    int added = 0;
    int skipped = 0;

    friend bool operator==(const AddOutcome&, const AddOutcome&) = default;
};

} // namespace quillkey
