#pragma once

#include "core/account.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace quillkey {

// What one "otpauth-migration://offline?data=" link carries.
struct MigrationBatch
{
    // Identifies the group of codes an export was cut into.
    qint64 batchId = 0;
    // Position of this code in its group, from 0.
    qint64 batchIndex = 0;
    // Number of codes in the group; never below 1.
    qint64 batchSize = 1;
    QList<Account> accounts;
    // Entries skipped because they are not TOTP or have no secret.
    int unsupportedCount = 0;
};

// One code of a migration export.
struct MigrationCode
{
    int index = 0;
    int count = 0;
    QString link;
    QList<Account> accounts;
};

namespace GoogleMigration {

inline constexpr int kAccountsPerCode = 10;

// Reads a migration link. Accounts get ids "ga-<microseconds>-<hash of the secret>", stamped from
// the clock and kept distinct within the link. Throws FormatError.
[[nodiscard]] MigrationBatch parseLink(const QString& text, const Clock& clock = systemClock());
// The same for a link given as valid UTF-8 (a file's bytes): the link may be large and is never
// copied whole into UTF-16.
[[nodiscard]] MigrationBatch parseLinkUtf8(QByteArrayView text, const Clock& clock = systemClock());
// True when the account fits the migration format: not MD5, 6 or 8 digits.
[[nodiscard]] bool isExportable(const Account& account);
// The exportable accounts cut into codes of at most ten, sharing one batch id taken from the clock.
// Throws the Base32 decoder's FormatError for a secret that is not Base32.
[[nodiscard]] QList<MigrationCode> buildBatches(const QList<Account>& accounts, const Clock& clock = systemClock());

// Base64 as migration links carry it in the wild: standard or URL-safe alphabet, padding optional,
// percent escapes read as the character they encode. Throws FormatError.
[[nodiscard]] QByteArray decodeLenientBase64(const QString& text);

} // namespace GoogleMigration

} // namespace quillkey
