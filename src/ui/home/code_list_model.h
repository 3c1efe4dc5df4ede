#pragma once

#include "core/account.h"
#include "core/account_search.h"
#include "core/totp_generator.h"
#include "platform/clock.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillkey {

// The countdown of one period, shared by every card of that period: the list moves it once a second
// and only the cards that exist listen, so a second costs the same for 20 accounts as for 2,000.
// Each value signals only when it changed (the colour flips twice per step, not every second).
class Countdown : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the code list")
    Q_PROPERTY(int period READ period CONSTANT)
    Q_PROPERTY(int remaining READ remaining NOTIFY remainingChanged)
    Q_PROPERTY(qreal progress READ progress NOTIFY remainingChanged)
    Q_PROPERTY(QString secondsText READ secondsText NOTIFY remainingChanged)
    Q_PROPERTY(QString label READ label NOTIFY remainingChanged)
    Q_PROPERTY(bool urgent READ urgent NOTIFY urgentChanged)

public:
    Countdown(int period, QObject* parent);

    [[nodiscard]] int period() const { return m_period; }
    // Seconds left in the current step: 1 to period, 0 when the period is below 1.
    [[nodiscard]] int remaining() const { return m_remaining; }
    // remaining ÷ period, within 0..1.
    [[nodiscard]] qreal progress() const;
    // "17s"
    [[nodiscard]] const QString& secondsText() const { return m_secondsText; }
    // "刷新倒计时，17秒"
    [[nodiscard]] const QString& label() const { return m_label; }
    // Fewer than 5 seconds left.
    [[nodiscard]] bool urgent() const;

    // Moves the countdown to the time `nowMs`.
    void setTime(qint64 nowMs);

Q_SIGNALS:
    void remainingChanged();
    void urgentChanged();

private:
    int m_period;
    int m_remaining = -1;
    QString m_secondsText;
    QString m_label;
};

// The home screen's code cards: the accounts that match the search, each with its current code and
// countdown. refresh() brings the rows up to the clock (once a second, from the screen's one
// ticker): a code is recomputed when its time step ends, the countdown of each period moves, and
// views hear of the rows whose code or "已复制" mark changed. Rows are keyed by account id, so a
// change of the list or the search moves, inserts and removes rows and leaves the others (and their
// delegates) in place.
//
// QML cards take their countdown from the row's `countdown` (shared per period); the per-row time
// roles are for item views that read one row at a time and are signalled once a second as one range.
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
        // What a screen reader says of the card: "GitHub, alice, 验证码 1 2 3 4 5 6, 刷新倒计时，17秒, 复制".
        // Its seconds are those of the last change of the row's code or mark, or of its last
        // refreshCardLabel() (the card calls it when it takes focus): a name that changed every
        // second would be read out every second.
        CardLabelRole,
        CountdownLabelRole, // "刷新倒计时，17秒"
        CountdownRole, // the Countdown of the row's period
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
    // The countdown of a period as of the last refresh (one per period of the rows, owned by the
    // list), or null for a period no row has had.
    [[nodiscard]] Countdown* countdown(int period) const;
    // When the earliest "已复制" mark ends, or 0 when none is shown.
    [[nodiscard]] qint64 nextCopiedExpiry() const;

    void setAccounts(QList<Account> accounts);
    void setFilter(const QString& text);
    // Brings codes, countdowns and "已复制" marks up to the clock; tells views only what changed.
    void refresh();
    // Shows "已复制" on the account's card until kCopiedMs from now.
    void markCopied(const QString& id);
    // Brings the seconds of a row's card label up to the clock (no change within the same second).
    Q_INVOKABLE void refreshCardLabel(int row);

    // The filter rule (AccountSearch): trimmed, lower-case text contained in the lower-case issuer or
    // name, or spelling their Chinese characters in pinyin.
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
        // The time step the row shows. Its code is computed once per step, not once per second, and
        // only when it is read: a list of 1,000 accounts makes cards for the dozen that are shown.
        qint64 codeStep = -1;
        // The code of codeStep once read; empty when the secret cannot make one.
        mutable std::optional<QString> code;
        bool copied = false;
        // The seconds left that the card label says.
        int spokenRemaining = 0;
    };

    void rebuildRows();
    void computeInto(Row& row, qint64 now) const;
    [[nodiscard]] static const QString& codeOf(const Row& row);
    [[nodiscard]] static QString cardLabel(const Row& row);
    // The search keys of m_accounts, made at the first search after the list is set.
    [[nodiscard]] const AccountSearchKey& searchKey(qsizetype account);
    [[nodiscard]] bool isCopied(const QString& id, qint64 now) const;
    // Makes the countdowns of the rows' periods and moves every countdown to m_now.
    void updateCountdowns();
    // The earliest time at which a row's code changes (now when a row has no time step).
    [[nodiscard]] qint64 nextCodeChange(qint64 now) const;

    Clock m_clock;
    TotpGenerator m_generator;
    // The time of the last refresh or rebuild: every countdown and time role shows this moment.
    qint64 m_now = 0;
    qint64 m_nextCodeChange = 0;
    QHash<int, Countdown*> m_countdowns;
    QList<Account> m_accounts;
    // One per account of m_accounts, made at the first search after the list is set (pinyin is never
    // worked out per keystroke, nor for a start that searches nothing).
    QList<AccountSearchKey> m_searchKeys;
    // The prepared issuers and names, kept across reloads so an unchanged text is not prepared again.
    QHash<QString, SearchText> m_searchTexts;
    QString m_filter;
    SearchQuery m_query;
    QList<Row> m_rows;
    QHash<QString, qint64> m_copiedUntil;
};

} // namespace quillkey
