/*
 * Keeps texts in a hash and numbers every read and write attempt. A failure scheduled for a number
 * fires on that attempt after the operation has waited one event-loop turn.
 */
#include "memory_secure_store.h"

#include "platform/next_turn.h"

#include <QTimer>

#include <coroutine>

namespace quillkey {

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    // The number is taken before suspending, so reads are counted in the order they were called.
    const int number = ++m_reads;
    co_await NextTurn {&m_lifetime};
    if (m_failingReads.remove(number)) {
        throw SecureStoreError(QStringLiteral("安全存储读取失败（测试）"));
    }
    co_return value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString text)
{
    const int number = ++m_writeAttempts;
    co_await NextTurn {&m_lifetime};
    if (m_failingWrites.remove(number)) {
        throw SecureStoreError(QStringLiteral("安全存储写入失败（测试）"));
    }
    m_values.insert(key, text);
    ++m_writeCount;
    if (m_keepWrites) {
        m_writes.append({key, text});
    }
}

void MemorySecureStore::failRead(int nth)
{
    // With 3 reads done, failRead(2) marks read number 5, which is the second read from now.
    m_failingReads.insert(m_reads + nth);
}

void MemorySecureStore::failWrite(int nth)
{
    // Counts attempts, not successful writes, so writes that failed earlier still move the target
    // on.
    m_failingWrites.insert(m_writeAttempts + nth);
}

std::optional<QString> MemorySecureStore::value(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void MemorySecureStore::setValue(const QString& key, const QString& text)
{
    m_values.insert(key, text);
}

} // namespace quillkey
