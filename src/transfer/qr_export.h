#pragma once

#include "core/account.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace quillkey {

class VaultStore;

// One code of a QR export page.
struct QrExportItem
{
    QString title;
    QString subtitle;
    // The text the QR code encodes.
    QString code;

    friend bool operator==(const QrExportItem&, const QrExportItem&) = default;
};

// A page of QR codes shown one at a time.
struct QrExportPage
{
    QString title;
    // Shown under the current item's title.
    QString description;
    QList<QrExportItem> items;
};

namespace QrExport {

// One standard otpauth code per account, for apps that scan codes one by one.
[[nodiscard]] QrExportPage standardPage(const QList<Account>& accounts);
// Migration codes of up to ten accounts. Throws FormatError "保险库中没有符合 Google 迁移格式的账户。"
// when no account fits the format, and the Base32 error for a secret that is not Base32.
[[nodiscard]] QrExportPage googlePage(const QList<Account>& accounts, const Clock& clock = systemClock());

// The same from the active vault; "保险库中还没有账户。" for an empty one.
[[nodiscard]] QCoro::Task<QrExportPage> standardPageFromVault(VaultStore& store);
[[nodiscard]] QCoro::Task<QrExportPage> googlePageFromVault(VaultStore& store, Clock clock = systemClock());

} // namespace QrExport

} // namespace quillkey
