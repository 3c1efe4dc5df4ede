#pragma once

#include "platform/secure_store.h"

namespace quillkey {

// The freedesktop Secret Service (gnome-keyring, KWallet) over D-Bus. Items carry the attributes
// that QtKeychain gives them ("org.qt.keychain" items with "user" = key, "server" = service,
// "type" = "plaintext"), so documents written by earlier versions are found.
//
// Unlike a plain lookup, the search includes locked items: an item in a locked keyring is unlocked
// (which may ask the user) and read, and when that fails or is dismissed the read fails. Only a
// keyring that has no such item at all answers "none".
class SecretServiceStore : public SecureStore
{
public:
    static inline const QString kDefaultService = QStringLiteral("quillkey");

    // Entries live under the given service name; tests use their own so they never touch real data.
    // Talks to the service on the session bus.
    explicit SecretServiceStore(QString service = kDefaultService);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<std::optional<std::any>> readPrepared(QString key, Prepare prepare) override;
    QCoro::Task<> write(QString key, QString text) override;
    [[nodiscard]] QString displayName() const override;

private:
    QString m_service;
};

} // namespace quillkey
