#include "secret_service_store.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <chrono>

namespace quillkey {

namespace {

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kNoPath = QStringLiteral("/");
// A person may take a while to type the keyring password.
constexpr std::chrono::minutes kPromptTimeout {2};

QString lockedMessage()
{
    return QStringLiteral("系统密钥环已锁定，无法读取岚钥的数据。请解锁密钥环后重试。");
}

// The Secret structure (oayays) of the API.
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

using Attributes = QMap<QString, QString>;

} // namespace
} // namespace quillkey

Q_DECLARE_METATYPE(quillkey::Secret)

namespace quillkey {

namespace {

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
}

// Receives a prompt's Completed signal (the string-based connect of QtDBus needs a slot).
class PromptWatcher : public QObject
{
    Q_OBJECT

public:
    bool dismissed = true;
    QDBusVariant result;

Q_SIGNALS:
    void finished();

public Q_SLOTS:
    void completed(bool wasDismissed, const QDBusVariant& value)
    {
        dismissed = wasDismissed;
        result = value;
        Q_EMIT finished();
    }
};

class Connection
{
public:
    Connection(QDBusConnection bus, QString failurePrefix)
        : m_bus(std::move(bus))
        , m_prefix(std::move(failurePrefix))
    { }

    // Sends a call. Not a coroutine, and its arguments are not a braced list: GCC 12 miscompiles
    // initializer lists in coroutine bodies, so every call is made here and awaited afterwards.
    QDBusPendingCall send(const QString& path, const QString& interface, const QString& method,
        const QVariant& first = {}, const QVariant& second = {}, const QVariant& third = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kBusName, path, interface, method);
        QVariantList arguments;
        for (const QVariant* argument : {&first, &second, &third}) {
            if (argument->isValid()) {
                arguments.append(*argument);
            }
        }
        message.setArguments(arguments);
        return m_bus.asyncCall(message);
    }

    // The reply, or the failure as a SecureStoreError.
    QDBusMessage checked(const QDBusMessage& reply) const
    {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            throw SecureStoreError(
                m_prefix + (reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
        }
        return reply;
    }

    bool watchPrompt(const QString& path, PromptWatcher* watcher, bool on)
    {
        const QString signal = QStringLiteral("Completed");
        return on
            ? m_bus.connect(kBusName, path, kPromptInterface, signal, watcher, SLOT(completed(bool, QDBusVariant)))
            : m_bus.disconnect(kBusName, path, kPromptInterface, signal, watcher, SLOT(completed(bool, QDBusVariant)));
    }

    // Runs a prompt ("/" means none is needed). Returns the prompt's result, or none when it was
    // dismissed, failed or timed out.
    QCoro::Task<std::optional<QDBusVariant>> prompt(QDBusObjectPath path)
    {
        const QString promptPath = path.path();
        if (promptPath == kNoPath || promptPath.isEmpty()) {
            co_return QDBusVariant();
        }
        PromptWatcher watcher;
        if (!watchPrompt(promptPath, &watcher, true)) {
            co_return std::nullopt;
        }
        const QDBusPendingCall pending = send(promptPath, kPromptInterface, promptMethod(), QString());
        const QDBusMessage reply = co_await pending;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            watchPrompt(promptPath, &watcher, false);
            co_return std::nullopt;
        }
        const auto done = co_await qCoro(&watcher, &PromptWatcher::finished, kPromptTimeout);
        watchPrompt(promptPath, &watcher, false);
        if (!done || watcher.dismissed) {
            co_return std::nullopt;
        }
        co_return watcher.result;
    }

    QCoro::Task<QDBusObjectPath> openSession()
    {
        const QDBusPendingCall pending = send(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
            QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString())));
        const QDBusMessage reply = checked(co_await pending);
        m_session = reply.arguments().value(1).value<QDBusObjectPath>();
        co_return m_session;
    }

    // Closes the session; a failure here changes nothing the caller cares about.
    void closeSession()
    {
        if (!m_session.path().isEmpty() && m_session.path() != kNoPath) {
            send(m_session.path(), kSessionInterface, QStringLiteral("Close"));
        }
    }

    // Unlocks the objects (which may ask the user); returns those unlocked afterwards.
    QCoro::Task<QList<QDBusObjectPath>> unlock(QList<QDBusObjectPath> objects)
    {
        const QDBusPendingCall pending
            = send(kServicePath, kServiceInterface, QStringLiteral("Unlock"), QVariant::fromValue(objects));
        const QDBusMessage reply = checked(co_await pending);
        auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
        const auto promptPath = reply.arguments().value(1).value<QDBusObjectPath>();
        if (promptPath.path() != kNoPath) {
            const auto result = co_await prompt(promptPath);
            if (!result) {
                co_return {};
            }
            unlocked = qdbus_cast<QList<QDBusObjectPath>>(result->variant());
        }
        co_return unlocked;
    }

private:
    static QString promptMethod() { return QStringLiteral("Prompt"); }

    QDBusConnection m_bus;
    QString m_prefix;
    QDBusObjectPath m_session;
};

// The attributes QtKeychain's Secret Service backend searches and stores with.
Attributes lookupAttributes(const QString& service, const QString& key)
{
    return {{QStringLiteral("user"), key}, {QStringLiteral("server"), service}};
}

QString noBusMessage()
{
    return QStringLiteral("无法连接系统密钥环：没有可用的 D-Bus 会话。");
}

QString readFailurePrefix()
{
    return QStringLiteral("无法读取系统密钥环：");
}

QString writeFailurePrefix()
{
    return QStringLiteral("无法写入系统密钥环：");
}

QList<QDBusObjectPath> pathList(const QVariant& value)
{
    return qdbus_cast<QList<QDBusObjectPath>>(value);
}

// What a read on the worker thread found: the text, no item at all, an item it could not read
// because it is locked (the caller unlocks it, which may ask the user), or the service's error.
struct WorkerRead
{
    std::optional<QString> text;
    // With a `prepare`, what it made of the text (which is then dropped) or what it threw.
    std::optional<std::any> prepared;
    std::exception_ptr prepareError;
    QList<QDBusObjectPath> locked;
    std::optional<QString> failure;
    bool noBus = false;

    [[nodiscard]] bool found() const { return text || prepared || prepareError; }
};

// One call, waited for on the calling thread; the error text when it failed.
QDBusMessage callBlocking(const QDBusConnection& bus, const QString& path, const QString& interface,
    const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kBusName, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block);
}

std::optional<QString> errorOf(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return std::nullopt;
    }
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

// The search and the unlocked item's secret, with blocking calls: run on a worker thread, so a
// read asked for while the window is still being made goes on meanwhile.
WorkerRead readUnlockedItem(const QDBusConnection& bus, const Attributes& attributes)
{
    WorkerRead result;
    const QDBusMessage found = callBlocking(
        bus, kServicePath, kServiceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    if ((result.failure = errorOf(found))) {
        return result;
    }
    const QList<QDBusObjectPath> items = pathList(found.arguments().value(0));
    if (items.isEmpty()) {
        result.locked = pathList(found.arguments().value(1));
        return result;
    }
    const QDBusMessage opened = callBlocking(bus, kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
        {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if ((result.failure = errorOf(opened))) {
        return result;
    }
    const auto session = opened.arguments().value(1).value<QDBusObjectPath>();
    const QDBusMessage reply = callBlocking(
        bus, items.constFirst().path(), kItemInterface, QStringLiteral("GetSecret"), {QVariant::fromValue(session)});
    bus.asyncCall(QDBusMessage::createMethodCall(kBusName, session.path(), kSessionInterface, QStringLiteral("Close")));
    if ((result.failure = errorOf(reply))) {
        return result;
    }
    result.text = QString::fromUtf8(qdbus_cast<Secret>(reply.arguments().value(0)).value);
    return result;
}

// The text is handed to `prepare` (when there is one) on the worker too.
void prepareOnWorker(WorkerRead& read, const SecureStore::Prepare& prepare)
{
    if (!read.text || !prepare) {
        return;
    }
    try {
        read.prepared = prepare(*read.text);
    } catch (...) {
        read.prepareError = std::current_exception();
    }
    read.text.reset();
}

QFuture<WorkerRead> readOnWorker(Attributes attributes, SecureStore::Prepare prepare)
{
    auto promise = std::make_shared<QPromise<WorkerRead>>();
    QFuture<WorkerRead> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, attributes = std::move(attributes), prepare = std::move(prepare)] {
        // The first use of the session bus connects to it and waits for its answer: here, not on the
        // thread that is making the window meanwhile.
        const QDBusConnection bus = QDBusConnection::sessionBus();
        WorkerRead read;
        if (bus.isConnected()) {
            read = readUnlockedItem(bus, attributes);
            prepareOnWorker(read, prepare);
        } else {
            read.noBus = true;
        }
        promise->addResult(std::move(read));
        promise->finish();
    });
    return future;
}

// The read, or the service's error as a SecureStoreError.
WorkerRead checkedRead(WorkerRead read)
{
    if (read.noBus) {
        throw SecureStoreError(noBusMessage());
    }
    if (read.failure) {
        throw SecureStoreError(readFailurePrefix() + *read.failure);
    }
    return read;
}

// The item under the key, unlocked first when it is locked.
QCoro::Task<WorkerRead> readItem(QString service, QString key, SecureStore::Prepare prepare)
{
    WorkerRead read = checkedRead(co_await readOnWorker(lookupAttributes(service, key), prepare));
    if (read.found() || read.locked.isEmpty()) {
        co_return read;
    }

    // The document is there but locked away. Anything short of an unlocked item is an error, never
    // "no document": the caller would otherwise start over and write over it.
    Connection connection(QDBusConnection::sessionBus(), readFailurePrefix());
    if ((co_await connection.unlock(read.locked.mid(0, 1))).isEmpty()) {
        throw SecureStoreError(lockedMessage());
    }
    // Unlocked now: read as above.
    WorkerRead unlocked = checkedRead(co_await readOnWorker(lookupAttributes(service, key), std::move(prepare)));
    if (!unlocked.found() && !unlocked.locked.isEmpty()) {
        throw SecureStoreError(lockedMessage());
    }
    co_return unlocked;
}

} // namespace

SecretServiceStore::SecretServiceStore(QString service)
    : m_service(std::move(service))
{
    registerTypes();
}

QString SecretServiceStore::displayName() const
{
    return QStringLiteral("系统密钥环");
}

QCoro::Task<std::optional<QString>> SecretServiceStore::read(QString key)
{
    co_return (co_await readItem(m_service, std::move(key), {})).text;
}

QCoro::Task<std::optional<std::any>> SecretServiceStore::readPrepared(QString key, Prepare prepare)
{
    WorkerRead read = co_await readItem(m_service, std::move(key), std::move(prepare));
    if (read.prepareError) {
        std::rethrow_exception(read.prepareError);
    }
    co_return std::move(read.prepared);
}

QCoro::Task<> SecretServiceStore::write(QString key, QString text)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        throw SecureStoreError(noBusMessage());
    }
    Connection connection(bus, writeFailurePrefix());
    const QDBusPendingCall readAlias
        = connection.send(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"), QStringLiteral("default"));
    const QDBusMessage alias = connection.checked(co_await readAlias);
    const auto collection = alias.arguments().value(0).value<QDBusObjectPath>();
    if (collection.path() == kNoPath || collection.path().isEmpty()) {
        throw SecureStoreError(writeFailurePrefix() + QStringLiteral("没有默认密钥环。"));
    }
    QList<QDBusObjectPath> collections;
    collections.append(collection);
    const QList<QDBusObjectPath> unlocked = co_await connection.unlock(collections);
    if (!unlocked.contains(collection)) {
        throw SecureStoreError(QStringLiteral("系统密钥环已锁定，无法保存岚钥的数据。请解锁密钥环后重试。"));
    }

    const QDBusObjectPath session = co_await connection.openSession();
    Attributes attributes = lookupAttributes(m_service, key);
    attributes.insert(QStringLiteral("type"), QStringLiteral("plaintext"));
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), m_service);
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes));
    Secret secret;
    secret.session = session;
    secret.value = text.toUtf8();
    secret.contentType = QStringLiteral("text/plain");
    const QDBusPendingCall create = connection.send(collection.path(), kCollectionInterface,
        QStringLiteral("CreateItem"), properties, QVariant::fromValue(secret), true);
    const QDBusMessage created = connection.checked(co_await create);
    const auto promptPath = created.arguments().value(1).value<QDBusObjectPath>();
    const auto confirmed = co_await connection.prompt(promptPath);
    connection.closeSession();
    if (!confirmed) {
        throw SecureStoreError(writeFailurePrefix() + QStringLiteral("操作被取消。"));
    }
}

} // namespace quillkey

#include "secret_service_store.moc"
