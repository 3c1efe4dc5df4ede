#pragma once

#include "core/account.h"
#include "core/totp_generator.h"
#include "platform/clock.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The home screen's code cards: the accounts that match the search, each with its current code and
// countdown. refresh() recomputes every row from the clock (once a second, from the screen's one
// ticker); rows are keyed by account id, so a change of the list or the search moves, inserts and
// removes rows and leaves the others (and their delegates) in place.
class CodeListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the home screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        IssuerRole,
        NameRole,
        ParametersRole, // "SHA-256 · 8位 · 60秒" for accounts without default parameters, else empty
        CodeRole,
        DisplayCodeRole,
        RemainingRole,
        PeriodRole,
        ProgressRole, // remaining ÷ period, within 0..1
        SecondsTextRole, // "17s"
        UrgentRole, // fewer than 5 seconds left
        CopiedRole,
        CopyLabelRole, // "复制" or "已复制"
        CardLabelRole, // "GitHub, alice, 复制"
        CountdownLabelRole, // "刷新倒计时，17秒"
    };
    Q_ENUM(Role)

    static constexpr qint64 kCopiedMs = 1200;
    static constexpr int kUrgentBelowSeconds = 5;

    explicit CodeListModel(Clock clock, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }
    // The whole vault, before the search.
    [[nodiscard]] const QList<Account>& accounts() const { return m_accounts; }
    [[nodiscard]] const QString& filter() const { return m_filter; }
    // Row of the account with that id, or -1.
    [[nodiscard]] int rowOf(const QString& id) const;
    [[nodiscard]] Account accountAt(int row) const;
    // The code as it is now, without the display space; empty when the secret cannot make one.
    [[nodiscard]] QString currentCode(int row) const;
    // When the earliest "已复制" mark ends, or 0 when none is shown.
    [[nodiscard]] qint64 nextCopiedExpiry() const;

    void setAccounts(QList<Account> accounts);
    void setFilter(const QString& text);
    // Recomputes codes, countdowns and "已复制" marks from the clock; tells views only what changed.
    void refresh();
    // Shows "已复制" on the account's card until kCopiedMs from now.
    void markCopied(const QString& id);

    // The filter rule: trimmed, lower-case text contained in the lower-case issuer or name.
    [[nodiscard]] static bool matches(const Account& account, const QString& filter);
    // The third line of a card with non-default parameters.
    [[nodiscard]] static QString parametersText(const Account& account);

Q_SIGNALS:
    void countChanged();
    void copiedMarksChanged();

private:
    struct Row
    {
        Account account;
        QString code;
        // The time step `code` belongs to: a code is computed once per step, not once per second.
        qint64 codeStep = -1;
        int remaining = 0;
        bool copied = false;
    };

    void rebuildRows();
    void computeInto(Row& row, qint64 now) const;
    [[nodiscard]] bool isCopied(const QString& id, qint64 now) const;

    Clock m_clock;
    TotpGenerator m_generator;
    QList<Account> m_accounts;
    QString m_filter;
    QList<Row> m_rows;
    QHash<QString, qint64> m_copiedUntil;
};

} // namespace quillkey
