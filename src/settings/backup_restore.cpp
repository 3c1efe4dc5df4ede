/*
 * Turns a picked file's bytes into stored accounts. importBytes first tries the plain file reader,
 * and only when that throws EncryptedBackup::PasswordNeeded does it push a password page. That
 * page's submit callback decrypts the bytes on a worker thread. The decrypted result goes from
 * tryPassword back to unlock through a shared optional that both hold, since the submit task
 * returns no value. Once an ImportResult exists by either path, its accounts go to
 * ImportAdd::addAll. The outcome is then wrapped with the result's label and unsupported count.
 */
#include "backup_restore.h"

#include "backup_password_page.h"
#include "platform/navigator.h"
#include "transfer/encrypted_backup.h"
#include "transfer/import_add.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace quillkey::BackupRestore {

namespace {

// Carries either the decrypted result or the caught exception out of the worker lambda, so the
// failure is rethrown in this coroutine after the await, not inside QtConcurrent.
struct Opened
{
    std::optional<ImportResult> result;
    std::exception_ptr failure;
};

// One try of a password. The key derivation takes a noticeable moment: off the UI thread.
QCoro::Task<> tryPassword(
    QByteArray bytes, QString password, Clock clock, std::shared_ptr<std::optional<ImportResult>> into)
{
    // bytes, password and clock are captured by value, so the worker holds its own copies while
    // this coroutine is suspended.
    QFuture<Opened> opening = QtConcurrent::run([bytes, password, clock] {
        Opened opened;
        try {
            opened.result = EncryptedBackup::readWithPassword(bytes, password, clock);
        } catch (...) {
            opened.failure = std::current_exception();
        }
        return opened;
    });
    Opened opened = co_await opening;
    if (opened.failure) {
        // Rethrowing makes the returned submit task fail and leaves *into untouched, so a wrong
        // password stores nothing.
        std::rethrow_exception(opened.failure);
    }
    *into = std::move(opened.result);
}

QCoro::Task<std::optional<ImportResult>> unlock(Navigator& navigator, QByteArray bytes, Clock clock)
{
    // Shared by the submit lambda and this frame; it stays empty until a try succeeds, and each
    // later successful try would overwrite it.
    auto opened = std::make_shared<std::optional<ImportResult>>();
    BackupPasswordPage::Submit submit
        = [bytes, clock, opened](QString password) { return tryPassword(bytes, std::move(password), clock, opened); };
    std::unique_ptr<QObject> page
        = std::make_unique<BackupPasswordPage>(BackupPasswordPage::Purpose::Unlock, std::move(submit));
    const PageResult result = co_await navigator.push(std::move(page));
    // The page may be left without completing, and even a completed page with nothing stored
    // yields nullopt, which importBytes passes on as the user leaving.
    if (!result.completed || !*opened) {
        co_return std::nullopt;
    }
    co_return std::move(*opened);
}

} // namespace

QCoro::Task<std::optional<FileImportOutcome>> importBytes(
    Navigator& navigator, VaultStore& store, QByteArray bytes, Clock clock)
{
    std::optional<ImportResult> result;
    bool locked = false;
    try {
        // Any reader failure other than PasswordNeeded propagates out of importBytes unchanged,
        // before anything is added.
        result = FileImport::readBytes(bytes, clock);
    } catch (const EncryptedBackup::PasswordNeeded&) {
        locked = true;
    }
    if (locked) {
        QCoro::Task<std::optional<ImportResult>> unlocking = unlock(navigator, std::move(bytes), std::move(clock));
        result = co_await std::move(unlocking);
        if (!result) {
            co_return std::nullopt;
        }
    }
    // result is engaged on both paths here: either the reader returned it, or the nullopt check
    // above returned early.
    const AddOutcome outcome = co_await ImportAdd::addAll(store, std::move(result->accounts));
    co_return FileImportOutcome {result->sourceLabel, result->unsupportedCount, outcome};
}

} // namespace quillkey::BackupRestore
