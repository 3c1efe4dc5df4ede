#pragma once

#include "json.h"

#include <QString>

namespace quillkey {

// One TOTP account of the vault. Immutable: an edit makes a new record with the same id.
class Account
{
public:
    static constexpr int kDefaultDigits = 6;
    static constexpr int kDefaultPeriod = 30;

    Account() = default;
    Account(QString id, QString name, QString issuer, QString secret, QString algorithm = QStringLiteral("SHA1"),
        int digits = kDefaultDigits, int period = kDefaultPeriod);

    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] const QString& issuer() const { return m_issuer; }
    [[nodiscard]] const QString& secret() const { return m_secret; }
    [[nodiscard]] const QString& algorithm() const { return m_algorithm; }
    [[nodiscard]] int digits() const { return m_digits; }
    [[nodiscard]] int period() const { return m_period; }

    // The same record under another id (imports that must not clash with stored ids).
    [[nodiscard]] Account withId(QString id) const;

    // The seven members in their fixed order, nothing omitted, nothing added.
    [[nodiscard]] Json toJson() const;
    // Lenient reader for stored lists: absent or null members take their defaults; a member of the
    // wrong JSON type is a FormatError.
    [[nodiscard]] static Account fromJson(const Json& value);
    // Strict reader for the service's answers: needs an object with a non-empty text "id" and "secret".
    [[nodiscard]] static Account fromServerJson(const Json& value);
    // Compact JSON text; two accounts are the same record exactly when these texts are equal.
    [[nodiscard]] QString toJsonText() const;

    // Key that imports use to recognise an account that is already present.
    [[nodiscard]] QString duplicateKey() const;
    [[nodiscard]] QString algorithmDisplayName() const;
    [[nodiscard]] bool hasDefaultParameters() const;

    friend bool operator==(const Account&, const Account&) = default;

private:
    QString m_id;
    QString m_name;
    QString m_issuer;
    QString m_secret;
    QString m_algorithm = QStringLiteral("SHA1");
    int m_digits = kDefaultDigits;
    int m_period = kDefaultPeriod;
};

} // namespace quillkey
