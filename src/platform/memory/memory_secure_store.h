#pragma once

#include "platform/secure_store.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

namespace quillkey {

// A secure store in memory for tests and benchmarks. Every operation completes on a later turn of
// the event loop, as the real stores do, so callers meet true asynchrony. A test can make a chosen
// read or write fail and can look at every text that was written.
class MemorySecureStore : public SecureStore
{
public:
    struct Write
    {
        QString key;
        QString text;
    };

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString text) override;

    // The n-th read (or write) from now fails, 1 being the next one. A failed write changes nothing.
    void failRead(int nth = 1);
    void failWrite(int nth = 1);

    // Direct access that bypasses counting and failures.
    [[nodiscard]] std::optional<QString> value(const QString& key) const;
    void setValue(const QString& key, const QString& text);

    [[nodiscard]] int readCount() const { return m_reads; }
    [[nodiscard]] int writeCount() const { return m_writeCount; }
    // Successful writes in the order they completed (kept unless turned off, e.g. by benchmarks).
    [[nodiscard]] const QList<Write>& writes() const { return m_writes; }
    void setKeepWrites(bool keep) { m_keepWrites = keep; }

private:
    QHash<QString, QString> m_values;
    QList<Write> m_writes;
    bool m_keepWrites = true;
    int m_reads = 0;
    int m_writeCount = 0;
    int m_writeAttempts = 0;
    QSet<int> m_failingReads;
    QSet<int> m_failingWrites;
    // Operations still waiting for their turn end with the store.
    QObject m_lifetime;
};

} // namespace quillkey
