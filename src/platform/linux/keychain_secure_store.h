#pragma once

#include "platform/secure_store.h"

namespace quillkey {

// The Secret Service (gnome-keyring, KWallet) through QtKeychain. It holds texts of any size, so
// the whole document is stored under its key as is.
class KeychainSecureStore : public SecureStore
{
public:
    static inline const QString kDefaultService = QStringLiteral("quillkey");

    // Entries live under the given service name; tests use their own so they never touch real data.
    explicit KeychainSecureStore(QString service = kDefaultService);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString text) override;

private:
    QString m_service;
};

} // namespace quillkey
