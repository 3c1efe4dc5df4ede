#include "file_export.h"

#include "core/base32.h"
#include "core/errors.h"
#include "file_import.h"
#include "storage/vault_store.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace quillkey {

QCoro::Task<QList<Account>> vaultAccountsForExport(VaultStore& store)
{
    QList<Account> accounts = co_await store.getAccounts();
    if (accounts.isEmpty()) {
        throw FormatError(QStringLiteral("保险库中还没有账户。"));
    }
    co_return accounts;
}

namespace ExportCheck {

namespace {

bool sameText(const QString& exported, const QString& readBack)
{
    const QString expected = exported.trimmed();
    const QString actual = readBack.trimmed();
    if (expected == actual) {
        return true;
    }
    // Readers put a placeholder where the text is missing; that is what the format means by it.
    return expected.isEmpty() && (actual == u"未知" || actual == u"Unknown");
}

// A secret by the key it makes codes with: a format may carry the key's bytes, or its Base32 text
// in upper case without spaces. A text that is not Base32 compares as normalised text.
std::pair<bool, QByteArray> keyOf(const QString& secret)
{
    const QString normal = Base32::normalizeSecret(secret).value_or(QString());
    try {
        return {true, Base32::decodeForCode(normal)};
    } catch (const FormatError&) {
        return {false, normal.toUtf8()};
    }
}

QString labelOf(const Account& account)
{
    const QString issuer = account.issuer().trimmed();
    const QString name = account.name().trimmed();
    if (issuer.isEmpty() || name.isEmpty()) {
        return issuer + name;
    }
    return issuer + QStringLiteral(" / ") + name;
}

// The name of the first carried field that differs; empty when none does.
QString differingField(const Account& exported, const Account& back, Carried carried)
{
    if (carried.id && !exported.id().trimmed().isEmpty() && exported.id().trimmed() != back.id()) {
        return QStringLiteral("标识");
    }
    if (!sameText(exported.name(), back.name())) {
        return QStringLiteral("名称");
    }
    if (!sameText(exported.issuer(), back.issuer())) {
        return QStringLiteral("发行方");
    }
    if (keyOf(exported.secret()) != keyOf(back.secret())) {
        return QStringLiteral("密钥");
    }
    if (exported.algorithm().trimmed().compare(back.algorithm(), Qt::CaseInsensitive) != 0) {
        return QStringLiteral("算法");
    }
    if (exported.digits() != back.digits()) {
        return QStringLiteral("位数");
    }
    if (carried.period && exported.period() != back.period()) {
        return QStringLiteral("周期");
    }
    return {};
}

} // namespace

void compareAccounts(const QList<Account>& exported, const QList<Account>& readBack, Carried carried)
{
    if (readBack.size() != exported.size()) {
        throw FormatError(
            QStringLiteral("导出的内容读回了 %1 个账户，应为 %2 个。").arg(readBack.size()).arg(exported.size()));
    }
    for (qsizetype i = 0; i < exported.size(); ++i) {
        const QString field = differingField(exported[i], readBack[i], carried);
        if (!field.isEmpty()) {
            throw FormatError(QStringLiteral("导出的内容读回后与保险库不一致：第 %1 个账户（%2）的%3不同。")
                                  .arg(i + 1)
                                  .arg(labelOf(exported[i]), field));
        }
    }
}

} // namespace ExportCheck

namespace FileExport {

namespace {

QString writeFailed(const QString& reason)
{
    return QStringLiteral("无法写入文件：") + reason;
}

void writeAsIs(QFileDevice& file, const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size()) {
        throw FormatError(writeFailed(file.errorString()));
    }
}

// On the disk, not only in the page cache, before the rename makes it the file: a crash right
// after the rename must not leave an empty file in place of the old one.
void syncToDisk(QFileDevice& file)
{
    if (!file.flush()) {
        throw FormatError(writeFailed(file.errorString()));
    }
#ifndef Q_OS_WIN
    if (::fsync(file.handle()) != 0) {
        throw FormatError(writeFailed(qt_error_string(errno)));
    }
#endif
}

} // namespace

QString fileName(AccountFileExportFormat format, const QDateTime& localTime)
{
    const BackupFormat::Export& target = BackupFormats::exportOf(format);
    const QString stamp = QString::number(localTime.date().year()) + localTime.toString(QStringLiteral("MMddHHmmss"));
    return QString::fromUtf16(target.fileBase) + u'_' + stamp + u'.' + QString::fromUtf16(target.extension);
}

QByteArray content(AccountFileExportFormat format, const QList<Account>& accounts, const Clock& clock)
{
    if (accounts.isEmpty()) {
        throw FormatError(QStringLiteral("没有可导出的账户。"));
    }
    return BackupFormats::exportOf(format).write(accounts, clock).toUtf8();
}

ExportCheck::Carried carriedBy(AccountFileExportFormat format)
{
    switch (format) {
    case AccountFileExportFormat::otpauthText:
        return {false, true};
    case AccountFileExportFormat::quillkeyJson:
    case AccountFileExportFormat::aegisJson:
        break;
    }
    return {true, true};
}

void checkReadBack(AccountFileExportFormat format, const QList<Account>& accounts, const QByteArray& intended,
    const QByteArray& readBack, const Clock& clock)
{
    ImportResult result;
    try {
        result = FileImport::readBytes(readBack, clock);
    } catch (const std::exception& e) {
        throw FormatError(QStringLiteral("导出的内容无法被导入读取：") + errorText(e));
    }
    ExportCheck::compareAccounts(accounts, result.accounts, carriedBy(format));
    // Readers pass over some damage (white space, a member they do not look at): the bytes decide.
    if (readBack != intended) {
        throw FormatError(QStringLiteral("写入磁盘的内容与导出的内容不一致。"));
    }
}

void writeChecked(const QString& path, const QByteArray& bytes, const ReadBackCheck& check, const Writer& writer)
{
    const QFileInfo given(path);
    const QFileInfo target(given.isSymbolicLink() ? given.symLinkTarget() : given.absoluteFilePath());
    // Beside the target, so that the rename stays on one file system and is atomic. Readable by the
    // user alone: the file holds every secret of the vault.
    QTemporaryFile temporary(
        target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        throw FormatError(writeFailed(temporary.errorString()));
    }
    const QString temporaryPath = temporary.fileName();
    (writer ? writer : Writer(writeAsIs))(temporary, bytes);
    syncToDisk(temporary);
    temporary.close();

    QFile back(temporaryPath);
    if (!back.open(QIODevice::ReadOnly)) {
        throw FormatError(QStringLiteral("无法读回写入的文件：") + back.errorString());
    }
    const QByteArray readBack = back.readAll();
    back.close();
    check(readBack);

    std::error_code error;
    std::filesystem::rename(QFileInfo(temporaryPath).filesystemFilePath(), target.filesystemFilePath(), error);
    if (error) {
        throw FormatError(QStringLiteral("无法将文件保存到所选位置：") + QString::fromStdString(error.message()));
    }
    temporary.setAutoRemove(false);
}

void save(const QString& path, AccountFileExportFormat format, const QList<Account>& accounts, const QByteArray& bytes,
    const Clock& clock, const Writer& writer)
{
    writeChecked(
        path, bytes, [&](const QByteArray& readBack) { checkReadBack(format, accounts, bytes, readBack, clock); },
        writer);
}

} // namespace FileExport

} // namespace quillkey
