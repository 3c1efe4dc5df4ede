#pragma once

#include "ui/kit/page_controller.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

class VaultStore;

// The manual entry page: issuer, name and Base32 secret typed by hand become one account with the
// default code parameters. Completes once the account is stored; going back does not.
class ManualEntryPage : public PageController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the home screen")
    Q_PROPERTY(QString issuer READ issuer WRITE setIssuer NOTIFY issuerChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY secretChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY savingChanged)

public:
    // The store belongs to the app and outlives the page.
    explicit ManualEntryPage(VaultStore& store, QObject* parent = nullptr);

    [[nodiscard]] const QString& issuer() const { return m_issuer; }
    void setIssuer(const QString& issuer);
    [[nodiscard]] const QString& name() const { return m_name; }
    void setName(const QString& name);
    [[nodiscard]] const QString& secret() const { return m_secret; }
    void setSecret(const QString& secret);
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] bool hasError() const { return !m_error.isNull(); }
    [[nodiscard]] bool canSave() const { return !m_saving; }

    // The action of "添加账户".
    Q_INVOKABLE void save();
    // The same flow, for callers that wait for it. A failure of the store is shown in the banner
    // (`error`) while the page exists; nothing throws.
    QCoro::Task<> saveFlow();

Q_SIGNALS:
    void issuerChanged();
    void nameChanged();
    void secretChanged();
    void savingChanged();
    void errorChanged();

private:
    void setSaving(bool saving);
    void setError(const QString& error);
    QCoro::Task<> saveSteps();

    VaultStore& m_store;
    QString m_issuer;
    QString m_name;
    QString m_secret;
    bool m_saving = false;
    QString m_error;
};

} // namespace quillkey
