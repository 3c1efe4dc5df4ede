#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillkey {

// The platform's per-user encrypted store of texts under keys. One backend per platform: the
// Secret Service over D-Bus on Linux, an encrypted file elsewhere when the system store cannot
// hold large texts, and an in-memory one for tests and benchmarks.
class SecureStore
{
public:
    virtual ~SecureStore() = default;

    // The text under the key, or none when the key holds nothing. Any other problem throws: a store
    // that cannot be read must never look empty, or the caller would start over and lose the data.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Turns a text that was read into what the caller needs (a parsed document, say). It may run on
    // another thread, so it uses nothing but its argument; what it throws reaches the reader.
    using Prepare = std::function<std::any(const QString& text)>;
    // As read(), with the text given to `prepare` and its result returned instead. A store that
    // reads on a worker thread prepares there as well, so that a large document is parsed away
    // from the thread that is making the window.
    virtual QCoro::Task<std::optional<std::any>> readPrepared(QString key, Prepare prepare)
    {
        const std::optional<QString> text = co_await read(std::move(key));
        if (!text) {
            co_return std::nullopt;
        }
        co_return prepare(*text);
    }
    // Replaces the text under the key; completes once the store has it. Throws on failure, in which
    // case the previous text is still there.
    virtual QCoro::Task<> write(QString key, QString text) = 0;
    // The store's name as the user knows it, for messages about what it holds.
    [[nodiscard]] virtual QString displayName() const { return QStringLiteral("Windows 安全存储"); }
};

// A failure of the secure store itself (locked, refused, unavailable). what() is the UTF-8 message.
class SecureStoreError : public std::runtime_error
{
public:
    explicit SecureStoreError(const QString& message)
        : std::runtime_error(message.toStdString())
    { }
};

} // namespace quillkey
