#pragma once

#include "core/account.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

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

// The two kinds of page: one otpauth link per account, or migration codes of up to ten.
enum class Kind { Standard, Google };

// One standard otpauth code per account, for apps that scan codes one by one.
[[nodiscard]] QrExportPage standardPage(const QList<Account>& accounts);
// Migration codes of up to ten accounts. Throws FormatError "保险库中没有符合 Google 迁移格式的账户。"
// when no account fits the format, and the Base32 error for a secret that is not Base32.
[[nodiscard]] QrExportPage googlePage(const QList<Account>& accounts, const Clock& clock = systemClock());

// The same from the active vault; "保险库中还没有账户。" for an empty one.
[[nodiscard]] QCoro::Task<QrExportPage> standardPageFromVault(VaultStore& store);
[[nodiscard]] QCoro::Task<QrExportPage> googlePageFromVault(VaultStore& store, Clock clock = systemClock());

// The picture of the page's item at an index, as the page draws it.
using Picture = std::function<QImage(qsizetype index)>;

// Before a page is shown: every item's picture is decoded with the app's QR reader (its single
// pass: a clean picture needs no more) and must give the item's code, and the codes read back as
// the import reads them (otpauth links, or migration codes in one complete group) must give the
// accounts exported, field by field as the format carries them (`accounts` as given to
// standardPage or googlePage). Throws FormatError with the reason, naming the code
// ("第 2 / 3 个二维码…") or the account.
void checkPage(Kind kind, const QrExportPage& page, const Picture& picture, const QList<Account>& accounts,
    const Clock& clock = systemClock());

} // namespace QrExport

} // namespace quillkey
