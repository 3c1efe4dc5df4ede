/*
 * Builds the two kinds of QR export page and proves a page before it is shown. standardPage makes
 * one otpauth link per account, and googlePage one item per GoogleMigration batch. checkPage
 * decodes each drawn picture and matches it with its item's code. It then parses the codes back as
 * the import does and compares the accounts with those exported. The FromVault coroutines await
 * the store's accounts first.
 */
#include "qr_export.h"

#include "core/errors.h"
#include "file_export.h"
#include "google_migration.h"
#include "otpauth_uri.h"
#include "qr_image.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace quillkey::QrExport {

QrExportPage standardPage(const QList<Account>& accounts)
{
    QrExportPage page {QStringLiteral("标准二维码"),
        QStringLiteral("适合支持标准 TOTP 二维码逐个扫描导入的应用，包括 Microsoft Authenticator 的手动迁移。"), {}};
    for (const Account& account : accounts) {
        page.items.append({account.issuer(), account.name(), OtpauthUri::build(account)});
    }
    return page;
}

QrExportPage googlePage(const QList<Account>& accounts, const Clock& clock)
{
    // Only a vault where no account fits is an error; otherwise the unfit accounts are simply
    // absent from the codes.
    if (std::none_of(accounts.cbegin(), accounts.cend(), GoogleMigration::isExportable)) {
        throw FormatError(QStringLiteral("保险库中没有符合 Google 迁移格式的账户。"));
    }
    QrExportPage page {QStringLiteral("Google 迁移"),
        QStringLiteral("在接收设备上打开 Google 验证器，选择“迁移账户”中的“导入账户”。"), {}};
    for (const MigrationCode& code : GoogleMigration::buildBatches(accounts, clock)) {
        // code.index counts from zero, so index 0 of 3 is shown as batch 1 / 3.
        page.items.append({QStringLiteral("第 %1 / %2 批").arg(code.index + 1).arg(code.count),
            QStringLiteral("这个二维码包含 %1 个账户。").arg(code.accounts.size()), code.link});
    }
    return page;
}

namespace {

QString codeName(qsizetype index, qsizetype count)
{
    return QStringLiteral("第 %1 / %2 个二维码").arg(index + 1).arg(count);
}

// What the import makes of a code; its own failure with the code named.
template<typename Read> auto readCode(qsizetype index, qsizetype count, Read read)
{
    // A parse failure is rethrown with the code's position in front of its reason.
    try {
        return read();
    } catch (const FormatError& e) {
        throw FormatError(codeName(index, count) + QStringLiteral("无法被导入读取：") + e.message());
    }
}

} // namespace

void checkPage(
    Kind kind, const QrExportPage& page, const Picture& picture, const QList<Account>& accounts, const Clock& clock)
{
    const qsizetype count = page.items.size();
    QList<Account> back;
    // Taken from the first code; every later code must carry the same batch id.
    std::optional<qint64> batchId;
    for (qsizetype i = 0; i < count; ++i) {
        const QString& code = page.items[i].code;
        // The single pass: a picture that only the harder second pass reads is no picture to show
        // another device's camera.
        QString decoded;
        try {
            decoded = QrImage::read(picture(i), QrImage::Effort::SinglePass).text;
        } catch (const FormatError&) {
            throw FormatError(codeName(i, count) + QStringLiteral("无法从生成的图像中识别。"));
        }
        if (decoded != code) {
            throw FormatError(codeName(i, count) + QStringLiteral("识别出的内容与生成的内容不一致。"));
        }
        if (kind == Kind::Standard) {
            back.append(readCode(i, count, [&code] { return OtpauthUri::parse(code); }));
            continue;
        }
        // One complete group: a scanning app collects the codes by their batch id and positions.
        const MigrationBatch batch = readCode(i, count, [&] { return GoogleMigration::parseLink(code, clock); });
        if (!batchId) {
            batchId = batch.batchId;
        }
        // Code i must say it is batch i of count: the second of three carries index 1 and size 3,
        // and no unsupported entries.
        if (batch.batchId != *batchId || batch.batchIndex != i || batch.batchSize != count
            || batch.unsupportedCount != 0) {
            throw FormatError(codeName(i, count) + QStringLiteral("的批次信息不正确。"));
        }
        back.append(batch.accounts);
    }
    if (kind == Kind::Standard) {
        // Against the migration check below, the second flag is on, since otpauth links keep more
        // of each account.
        ExportCheck::compareAccounts(accounts, back, {false, true});
        return;
    }
    // Migration codes carry neither ids nor periods, and only the accounts that fit the format.
    QList<Account> kept;
    // The unfit accounts are dropped, keeping the original order, before the comparison.
    std::copy_if(accounts.cbegin(), accounts.cend(), std::back_inserter(kept), GoogleMigration::isExportable);
    ExportCheck::compareAccounts(kept, back, {false, false});
}

QCoro::Task<QrExportPage> standardPageFromVault(VaultStore& store)
{
    co_return standardPage(co_await vaultAccountsForExport(store));
}

QCoro::Task<QrExportPage> googlePageFromVault(VaultStore& store, Clock clock)
{
    // The clock is held by value, so it stays valid across the suspension at co_await.
    co_return googlePage(co_await vaultAccountsForExport(store), clock);
}

} // namespace quillkey::QrExport
