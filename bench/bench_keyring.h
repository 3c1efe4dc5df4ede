#pragma once

#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <qt6keychain/keychain.h>

namespace bench {

// Deletes the benchmark's entries from the keyring, so that a run leaves nothing behind there.
inline void removeKeyringEntries(const QString& service, const QStringList& keys)
{
    for (const QString& key : keys) {
        QKeychain::DeletePasswordJob job(service);
        job.setAutoDelete(false);
        job.setKey(key);
        QEventLoop loop;
        bool finished = false;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        job.start();
        if (!finished) {
            loop.exec();
        }
    }
}

} // namespace bench
