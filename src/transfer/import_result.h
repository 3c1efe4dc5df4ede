#pragma once

#include "core/account.h"
#include "core/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>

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
// The same as two-space indented UTF-8 text (dumpJson(importResultToJson(result), 2)), handed to
// `write` piece by piece, an account at a time: the whole JSON value, or even the whole text, of
// 10,000 accounts would cost more than the file they were read from.
void writeImportResultJson(const ImportResult& result, const std::function<void(QByteArrayView)>& write);
[[nodiscard]] QByteArray importResultJsonText(const ImportResult& result);

// What adding the accounts of an import to the vault gave.
struct AddOutcome
{
    int added = 0;
    int skipped = 0;

    friend bool operator==(const AddOutcome&, const AddOutcome&) = default;
};

} // namespace quillkey
