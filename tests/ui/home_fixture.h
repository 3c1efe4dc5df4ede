/*
 * Wires a HomeScreen to fake services over a vault held in memory and in a temporary folder, all
 * at a fixed clock time. Members are built in declaration order: the store needs the clock, the
 * secure store and the folder built before it. A test calls seed to write accounts first, then
 * start, then reads results back with storedNames.
 */
#pragma once

#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_picker.h"
#include "support/fake_navigator.h"
#include "ui/home/home_screen.h"

#include <QTemporaryDir>

#include <memory>

namespace quillkey::test {

// A home screen over an in-memory vault, with scripted dialogs, navigation, files and clipboard.
struct HomeFixture
{
    // 13 s into a 30 s step and into a 60 s step (17 s and 47 s left).
    static constexpr qint64 kStartMs = 1'699'999'993'000;

    FakeClock clock {kStartMs};
    MemorySecureStore secureStore;
    QTemporaryDir folder;
    // The lambda copies the folder's path once, at construction, and always reports it as
    // available.
    VaultStore store {
        SecureDocumentStorage(secureStore, [path = folder.path()] { return std::optional<QString>(path); }),
        clock.clock()};
    FakeDialogs dialogs;
    FakeNavigator navigator;
    FakeFilePicker files;
    FakeClipboard clipboard;
    FakeSync sync;
    // Stays null until start is called.
    std::unique_ptr<HomeScreen> home;

    void seed(const QList<Account>& accounts)
    {
        for (const Account& account : accounts) {
            awaitTask(store.saveAccount(account));
        }
    }

    HomeScreen& start()
    {
        const HomeScreen::Services services {store, dialogs, navigator, files, clipboard, sync, clock.clock()};
        // Each object the factory makes is a plain QObject.
        home = std::make_unique<HomeScreen>(services, [] { return std::make_unique<QObject>(); });
        home->start();
        // A load that takes longer than 5 s only logs a warning; the screen is returned either
        // way.
        if (!QTest::qWaitFor([this] { return !home->loading(); }, 5000)) {
            qWarning("the home screen did not load");
        }
        return *home;
    }

    QStringList storedNames()
    {
        QStringList names;
        // Each entry is issuer/name, for example "GitHub/alice".
        for (const Account& account : awaitTask(store.getAccounts())) {
            names.append(account.issuer() + u'/' + account.name());
        }
        return names;
    }
};

inline Account account(const QString& id, const QString& issuer, const QString& name,
    const QString& secret = QStringLiteral("JBFHX9CSUMMI2IFV"), const QString& algorithm = QStringLiteral("SHA1"),
    int digits = 6, int period = 30)
{
    // The helper takes the issuer before the name, while Account takes the name before the issuer,
    // so the two are swapped here.
    return Account(id, name, issuer, secret, algorithm, digits, period);
}

} // namespace quillkey::test
