/*
 * Reads and writes text entries of the system keychain through QtKeychain jobs, awaiting each job
 * in a coroutine and turning failures into SecureStoreError.
 */
#include "keychain_secure_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace quillkey {

namespace {

// Runs a job to its end. The finish is noted before start() in case a backend reports it at once.
QCoro::Task<> run(QKeychain::Job& job)
{
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
    // Auto-delete is off because the caller owns the job as a stack object.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.start();
    // Awaiting only when no finish was seen avoids waiting for a signal that already fired and
    // would never come again.
    if (!finished) {
        co_await qCoro(&job, &QKeychain::Job::finished);
    }
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{ }

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    co_await run(job);
    switch (job.error()) {
    case QKeychain::NoError:
        co_return job.textData();
    // A missing entry is not a failure: the caller gets none.
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        throw SecureStoreError(QStringLiteral("无法读取系统安全存储：%1").arg(job.errorString()));
    }
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString text)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(text);
    co_await run(job);
    // Every error, whatever its kind, fails a write.
    if (job.error() != QKeychain::NoError) {
        throw SecureStoreError(QStringLiteral("无法写入系统安全存储：%1").arg(job.errorString()));
    }
}

} // namespace quillkey
