#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>

// Locks and unlocks the session's gnome-keyring without a prompt, for tests that need a keyring
// that is locked while the program under test reads it. Unlocking uses gnome-keyring's own
// unlock-with-password call; the password is that of the throwaway keyring of ./scripts/test.
namespace quillkey::test::keyring {

struct PlainSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const PlainSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, PlainSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace quillkey::test::keyring

Q_DECLARE_METATYPE(quillkey::test::keyring::PlainSecret)

namespace quillkey::test::keyring {

inline QDBusMessage call(
    const QString& path, const QString& interface, const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 20000);
}

inline QDBusObjectPath defaultCollection()
{
    const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    return reply.arguments().value(0).value<QDBusObjectPath>();
}

// True when the default collection is locked afterwards.
inline bool lock()
{
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    const QDBusMessage reply
        = call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
            QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath> {defaultCollection()})});
    return reply.type() == QDBusMessage::ReplyMessage;
}

inline QString password()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILLKEY_KEYRING_PASSWORD");
    return fromEnvironment.isEmpty() ? QStringLiteral("quillkey-test") : fromEnvironment;
}

// Unlocks the default collection with the keyring password, as a login would; no prompt.
inline bool unlock()
{
    qDBusRegisterMetaType<PlainSecret>();
    const QDBusMessage session
        = call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
            QStringLiteral("OpenSession"), {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (session.type() != QDBusMessage::ReplyMessage) {
        return false;
    }
    // "gnome-keyring-daemon --unlock" keeps the line break of the password it read.
    for (const QByteArray& candidate : {password().toUtf8() + '\n', password().toUtf8()}) {
        const PlainSecret secret {session.arguments().value(1).value<QDBusObjectPath>(), QByteArray(), candidate,
            QStringLiteral("text/plain")};
        const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"),
            {QVariant::fromValue(defaultCollection()), QVariant::fromValue(secret)});
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
    }
    return false;
}

// Removes every item of the service and key, as if the program had never stored anything.
inline bool remove(const QString& service, const QString& key)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    const QMap<QString, QString> attributes {{QStringLiteral("user"), key}, {QStringLiteral("server"), service}};
    const QDBusMessage found
        = call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
            QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    if (found.type() != QDBusMessage::ReplyMessage) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(found.arguments().value(i))) {
            if (call(item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete")).type()
                != QDBusMessage::ReplyMessage) {
                return false;
            }
        }
    }
    return true;
}

} // namespace quillkey::test::keyring
