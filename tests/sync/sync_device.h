#pragma once

#include "manual_timers.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/fake_clock.h"
#include "sync/sync_engine.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

namespace quillkey::test {

// One device: an in-memory secure store, its vault store, and an engine whose timers follow the
// device's fake clock. Counts the runs the engine starts.
class SyncDevice
{
public:
    explicit SyncDevice(const CloudEndpoint& endpoint)
        : engine(store, AccountsApi(endpoint), timers.factory())
    {
        QObject::connect(&engine, &SyncEngine::changed, [this] {
            if (engine.syncing() && !m_wasSyncing) {
                ++runsStarted;
            }
            m_wasSyncing = engine.syncing();
        });
    }

    MemorySecureStore secure;
    FakeClock clock {1714552200250};
    QTemporaryDir folder;
    VaultStore store {
        SecureDocumentStorage(secure, [path = folder.path()] { return std::optional<QString>(path); }), clock.clock()};
    ManualTimers timers {clock};
    SyncEngine engine;
    int runsStarted = 0;

private:
    bool m_wasSyncing = false;
};

inline Account testAccount(const QString& id, const QString& name = {})
{
    return Account(id, name.isEmpty() ? QStringLiteral("user-") + id : name, QStringLiteral("Issuer"),
        QStringLiteral("JBSWY3DPEHPK3PXP"));
}

// Canonical texts in id order: two vaults hold the same accounts exactly when these are equal.
inline QStringList canonical(QList<Account> accounts)
{
    std::sort(accounts.begin(), accounts.end(), [](const Account& a, const Account& b) { return a.id() < b.id(); });
    QStringList texts;
    for (const Account& account : accounts) {
        texts.append(account.toJsonText());
    }
    return texts;
}

inline QStringList idsOf(const QList<Account>& accounts)
{
    QStringList ids;
    for (const Account& account : accounts) {
        ids.append(account.id());
    }
    return ids;
}

// QStringList from plain literals (the build forbids implicit conversion from char strings).
inline QStringList ids(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts) {
        list.append(QString::fromUtf8(text));
    }
    return list;
}

inline QStringList pendingIdsOf(const SyncSnapshot& snapshot)
{
    QStringList ids;
    for (const PendingChange& change : snapshot.pending) {
        ids.append(change.id);
    }
    return ids;
}

} // namespace quillkey::test
