#pragma once

#include "core/account.h"
#include "core/json.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/fake_clock.h"

#include <QStringList>
#include <QTemporaryDir>

// QCOMPARE for JSON values, shown as their compact text.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(::quillkey::dumpJson(actual), ::quillkey::dumpJson(expected))

namespace quillkey::test {

// A vault store over an in-memory secure store, optionally seeded with a document.
class VaultHarness
{
public:
    VaultHarness() = default;
    explicit VaultHarness(const Json& seed)
    {
        store.setValue(SecureDocumentStorage::kStorageKey, SecureDocumentStorage::encode(seed));
    }

    // The document as the secure store holds it now.
    [[nodiscard]] Json stored() const
    {
        const auto text = store.value(SecureDocumentStorage::kStorageKey);
        return text ? parseJson(*text) : Json();
    }
    [[nodiscard]] std::optional<QString> storedText() const { return store.value(SecureDocumentStorage::kStorageKey); }

    MemorySecureStore store;
    FakeClock clock {1714552200250}; // 2024-05-01T08:30:00.250Z
    QTemporaryDir folder;
    VaultStore vault {
        SecureDocumentStorage(store, [path = folder.path()] { return std::optional<QString>(path); }), clock.clock()};
};

// QStringList from plain literals (the build forbids implicit conversion from char strings).
inline QStringList qsl(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts) {
        list.append(QString::fromUtf8(text));
    }
    return list;
}

inline Account account(const QString& id, const QString& name = {})
{
    return Account(id, name.isEmpty() ? id : name, QStringLiteral("Issuer"), QStringLiteral("JBSWY3DPEHPK3PXP"));
}

inline std::string listText(const QList<Account>& accounts)
{
    Json list = Json::array();
    for (const Account& a : accounts) {
        list.push_back(a.toJson());
    }
    return dumpJson(list).toStdString();
}

inline std::string listText(const QStringList& ids)
{
    QList<Account> accounts;
    for (const QString& id : ids) {
        accounts.append(account(id));
    }
    return listText(accounts);
}

inline QStringList idsOf(const QList<Account>& accounts)
{
    QStringList ids;
    for (const Account& a : accounts) {
        ids.append(a.id());
    }
    return ids;
}

inline QStringList namesOf(const QList<Account>& accounts)
{
    QStringList names;
    for (const Account& a : accounts) {
        names.append(a.name());
    }
    return names;
}

// The ids of a stored account list text.
inline QStringList idsOfText(const Json& text)
{
    QStringList ids;
    for (const Json& a : parseJson(QByteArray::fromStdString(text.get<std::string>()))) {
        ids.append(QString::fromStdString(a["id"].get<std::string>()));
    }
    return ids;
}

inline QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (const auto& item : object.items()) {
        keys.append(QString::fromStdString(item.key()));
    }
    return keys;
}

// A document in the vault layout: the device vault or the given owner's vault is active.
inline Json vaultDocument(const QStringList& ids, const QString& owner = {})
{
    Json document = Json::object();
    document["account_vaults_v2"] = Json::object();
    document["account_vaults_v2"][owner.toStdString()] = listText(ids);
    document["active_vault_owner_v2"] = owner.toStdString();
    document["accounts_list_v1"] = listText(ids);
    return document;
}

} // namespace quillkey::test
