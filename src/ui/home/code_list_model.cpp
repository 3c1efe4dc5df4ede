/*
 * Supplies the home screen's account cards. CodeListModel filters the vault's accounts into rows
 * and computes each row's TOTP code lazily, once per time step. It keeps one Countdown per period,
 * and QML cards bind to these for the ticking seconds. setAccounts() and setFilter() rebuild the
 * rows with single removals, moves and inserts. refresh() advances the time, expires copied marks
 * and signals only the rows whose step or mark changed. m_nextCodeChange lets most refreshes skip
 * the rows.
 */
#include "code_list_model.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace quillkey {

namespace {

const QString kCopyLabel = QStringLiteral("复制");
const QString kCopiedLabel = QStringLiteral("已复制");
const QString kCountdownLabel = QStringLiteral("刷新倒计时");
const QString kLabelSeparator = QStringLiteral(", ");
const QString kSpokenCode = QStringLiteral("验证码 ");
// Shown instead of a code when the stored secret cannot make one (imports keep secrets as given).
const QString kNoCode = QStringLiteral("--- ---");

// Per row, for item views that read rows; QML cards bind to the shared countdown instead.
const QList<int> kTimeRoles = {CodeListModel::RemainingRole, CodeListModel::ProgressRole,
    CodeListModel::SecondsTextRole, CodeListModel::UrgentRole, CodeListModel::CountdownLabelRole};
// CardLabelRole is in both lists because the spoken label holds both the code and the copy state.
const QList<int> kCodeRoles = {CodeListModel::CodeRole, CodeListModel::DisplayCodeRole, CodeListModel::CardLabelRole};
const QList<int> kCopiedRoles = {CodeListModel::CopiedRole, CodeListModel::CopyLabelRole, CodeListModel::CardLabelRole};

// First and last row that changed, for one dataChanged() per group of roles.
struct ChangedRange
{
    // -1 means no row yet. Rows must be added in ascending order: first is set once, last is
    // overwritten, and the range covers everything between them.
    int first = -1;
    int last = -1;
    void add(int row)
    {
        if (first < 0) {
            first = row;
        }
        last = row;
    }
};

// A period below 1 has no time steps and gives 0 seconds without reaching the generator.
int remainingAt(qint64 nowMs, int period)
{
    // As TotpGenerator::remainingSeconds, at a given time.
    return period >= 1 ? TotpGenerator([nowMs] { return nowMs; }).remainingSeconds(period) : 0;
}

} // namespace

Countdown::Countdown(int period, QObject* parent)
    : QObject(parent)
    , m_period(period)
{ }

qreal Countdown::progress() const
{
    // The fraction of the period left: 12 s of 30 gives 0.4, and a period below 1 gives 0.
    return m_period < 1 ? 0.0 : std::clamp(double(m_remaining) / m_period, 0.0, 1.0);
}

bool Countdown::urgent() const
{
    return m_remaining < CodeListModel::kUrgentBelowSeconds;
}

void Countdown::setTime(qint64 nowMs)
{
    const int remaining = remainingAt(nowMs, m_period);
    // Texts and signals change only with the whole second count, so calling setTime() on every
    // refresh costs nothing within a second.
    if (remaining == m_remaining) {
        return;
    }
    // urgentChanged fires only when the count crosses kUrgentBelowSeconds, not every second.
    const bool wasUrgent = urgent();
    m_remaining = remaining;
    m_secondsText = QString::number(remaining) + u's';
    // For 7 seconds left, secondsText is "7s" and the label is "刷新倒计时，7秒".
    m_label = kCountdownLabel + u'，' + QString::number(remaining) + u'秒';
    Q_EMIT remainingChanged();
    if (urgent() != wasUrgent) {
        Q_EMIT urgentChanged();
    }
}

CodeListModel::CodeListModel(Clock clock, QObject* parent)
    : QAbstractListModel(parent)
    , m_clock(std::move(clock))
    , m_generator(m_clock)
{ }

int CodeListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant CodeListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = m_rows.at(index.row());
    const Account& account = row.account;
    const QString& copyLabel = row.copied ? kCopiedLabel : kCopyLabel;
    // Not null for a shown row: rebuildRows() creates the countdown for each matching account's
    // period before that row is inserted, and countdowns are never removed here.
    const Countdown* time = m_countdowns.value(account.period());
    switch (role) {
    case IdRole:
        return account.id();
    case IssuerRole:
        return account.issuer();
    case NameRole:
        return account.name();
    case ParametersRole:
        return parametersText(account);
    case CodeRole:
        return codeOf(row);
    case DisplayCodeRole:
        // An empty code comes from a period below 1 or a secret that gives no code, and shows
        // kNoCode.
        return codeOf(row).isEmpty() ? kNoCode : TotpGenerator::formatForDisplay(codeOf(row));
    case RemainingRole:
        return time->remaining();
    case PeriodRole:
        return account.period();
    case ProgressRole:
        return time->progress();
    case SecondsTextRole:
        return time->secondsText();
    case UrgentRole:
        return time->urgent();
    case CopiedRole:
        return row.copied;
    case CopyLabelRole:
        return copyLabel;
    case CardLabelRole:
        return cardLabel(row);
    case CountdownLabelRole:
        return time->label();
    case CountdownRole:
        // The countdown's QObject parent is this model, so QML gets a pointer it does not own. The
        // const_cast is needed only because data() is const.
        return QVariant::fromValue(const_cast<Countdown*>(time));
    default:
        return {};
    }
}

QHash<int, QByteArray> CodeListModel::roleNames() const
{
    return {
        {IdRole, "accountId"},
        {IssuerRole, "issuer"},
        {NameRole, "name"},
        {ParametersRole, "parameters"},
        {CodeRole, "code"},
        {DisplayCodeRole, "displayCode"},
        {RemainingRole, "remaining"},
        {PeriodRole, "period"},
        {CopiedRole, "copied"},
        {CopyLabelRole, "copyLabel"},
        {CardLabelRole, "cardLabel"},
        // The time roles have no names: a card that took them would be updated once a second
        // through its row; cards bind to the period's countdown instead.
        {CountdownRole, "countdown"},
    };
}

int CodeListModel::rowOf(const QString& id) const
{
    // A linear search for the first row with the id. It gives -1 for accounts hidden by the filter
    // as well as unknown ones.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).account.id() == id) {
            return i;
        }
    }
    return -1;
}

Account CodeListModel::accountAt(int row) const
{
    // An out-of-range row gives a default Account.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).account : Account();
}

QString CodeListModel::currentCode(int row) const
{
    if (row < 0 || row >= m_rows.size()) {
        return {};
    }
    const Account& account = m_rows.at(row).account;
    try {
        // Computed from the clock at this moment, not from the row's cached code, so the code is
        // current even between refreshes.
        return m_generator.generate(account.secret(), account.period(), account.digits(), account.algorithm());
    } catch (const std::exception&) {
        return {};
    }
}

Countdown* CodeListModel::countdown(int period) const
{
    return m_countdowns.value(period);
}

qint64 CodeListModel::nextCopiedExpiry() const
{
    // 0 means no mark; otherwise this is the earliest expiry in ms. Marks until 5000 and 3000 give
    // 3000. Expired marks count until refresh() drops them.
    qint64 next = 0;
    for (const qint64 until : m_copiedUntil) {
        next = next == 0 ? until : std::min(next, until);
    }
    return next;
}

bool CodeListModel::matches(const Account& account, const QString& filter)
{
    return AccountSearch::matches(account, filter);
}

const QString& CodeListModel::codeOf(const Row& row)
{
    // The code is cached in the row, and computeInto() resets it when the step changes. So each
    // step's code is computed at most once per row, however many roles read it.
    if (!row.code) {
        QString code;
        // No code without time steps (a period below 1) or from a secret that is not Base32.
        if (row.codeStep >= 0) {
            const Account& account = row.account;
            try {
                code
                    = TotpGenerator::codeForStep(account.secret(), row.codeStep, account.digits(), account.algorithm());
            } catch (const std::exception&) {
                code.clear();
            }
        }
        row.code = std::move(code);
    }
    return *row.code;
}

QString CodeListModel::cardLabel(const Row& row)
{
    const Account& account = row.account;
    // For issuer Mail, name work, code 123456, 12 s left and not copied, the label is "Mail, work,
    // 验证码 1 2 3 4 5 6, 刷新倒计时，12秒, 复制".
    QString label = account.issuer() + kLabelSeparator + account.name() + kLabelSeparator;
    const QString& code = codeOf(row);
    if (!code.isEmpty()) {
        // Digit by digit: read as one number, 123456 would be "twelve myriad three thousand …".
        label += kSpokenCode;
        for (qsizetype i = 0; i < code.size(); ++i) {
            if (i > 0) {
                label += u' ';
            }
            label += code.at(i);
        }
        label += kLabelSeparator;
    }
    // The seconds come from row.spokenRemaining. That value is set only when the step or copy
    // state changes or refreshCardLabel() runs, so the label does not change every second.
    label += kCountdownLabel + u'，' + QString::number(row.spokenRemaining) + u'秒' + kLabelSeparator
        + (row.copied ? kCopiedLabel : kCopyLabel);
    return label;
}

QString CodeListModel::parametersText(const Account& account)
{
    if (account.hasDefaultParameters()) {
        return {};
    }
    // Only accounts with other than the default parameters get this text. For 8 digits and 60 s it
    // ends in "· 8位 · 60秒".
    return account.algorithmDisplayName() + QStringLiteral(" · ") + QString::number(account.digits())
        + QStringLiteral("位 · ") + QString::number(account.period()) + u'秒';
}

void CodeListModel::setAccounts(QList<Account> accounts)
{
    // The list it already shows (the vault changed something else): the rows stay as they are.
    if (!m_accounts.isEmpty() && accounts.isSharedWith(m_accounts)) {
        return;
    }
    // A new list clears the search keys so that searchKey() rebuilds them for these accounts.
    m_accounts = std::move(accounts);
    m_searchKeys.clear();
    rebuildRows();
}

const AccountSearchKey& CodeListModel::searchKey(qsizetype account)
{
    // Keys are rebuilt lazily, once their count no longer matches the accounts. Each distinct text
    // is prepared once per build, and texts prepared in the previous build are reused by string.
    if (m_searchKeys.size() != m_accounts.size()) {
        QHash<QString, SearchText> texts;
        const auto prepared = [this, &texts](const QString& text) {
            auto found = texts.constFind(text);
            if (found == texts.constEnd()) {
                const auto known = m_searchTexts.constFind(text);
                found = texts.insert(text, known != m_searchTexts.constEnd() ? *known : SearchText(text));
            }
            return *found;
        };
        m_searchKeys.clear();
        m_searchKeys.reserve(m_accounts.size());
        for (const Account& each : std::as_const(m_accounts)) {
            m_searchKeys.append(AccountSearchKey(prepared(each.issuer()), prepared(each.name())));
        }
        // Only the texts of the current accounts are kept, so the cache does not grow with
        // accounts that are gone.
        m_searchTexts = std::move(texts);
    }
    // `account` must index m_accounts.
    return m_searchKeys.at(account);
}

void CodeListModel::setFilter(const QString& text)
{
    if (text == m_filter) {
        return;
    }
    m_filter = text;
    m_query = SearchQuery(text);
    rebuildRows();
}

void CodeListModel::computeInto(Row& row, qint64 now) const
{
    const Account& account = row.account;
    // Period 30 at 95,000 ms gives step 3. A period below 1 gives -1, which resets the row on
    // every call and leaves its code empty.
    const qint64 step = account.period() >= 1 ? now / (1000LL * account.period()) : -1;
    if (step < 0 || step != row.codeStep) {
        row.code.reset();
        row.codeStep = step;
        row.spokenRemaining = remainingAt(now, account.period());
    }
    // A change of copy state also renews the spoken seconds, so the label read after a copy has
    // the current count.
    const bool copied = isCopied(account.id(), now);
    if (copied != row.copied) {
        row.copied = copied;
        row.spokenRemaining = remainingAt(now, account.period());
    }
}

void CodeListModel::updateCountdowns()
{
    for (Countdown* countdown : std::as_const(m_countdowns)) {
        countdown->setTime(m_now);
    }
}

qint64 CodeListModel::nextCodeChange(qint64 now) const
{
    // The earliest ms at which a row's step ends: step 3 of period 30 ends at 120,000. A row
    // without steps returns now, so refresh() visits the rows every time. With no rows the result
    // is the maximum and is never reached.
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Row& row : m_rows) {
        const int period = row.account.period();
        if (period < 1 || row.codeStep < 0) {
            return now;
        }
        next = std::min(next, (row.codeStep + 1) * 1000LL * period);
    }
    return next;
}

bool CodeListModel::isCopied(const QString& id, qint64 now) const
{
    const auto it = m_copiedUntil.constFind(id);
    return it != m_copiedUntil.constEnd() && now < *it;
}

void CodeListModel::rebuildRows()
{
    const qint64 now = m_clock();
    // The old count, compared at the end so that countChanged is emitted once.
    const int before = count();
    m_now = now;

    QList<Account> target;
    QSet<QString> targetIds;
    bool uniqueIds = true;
    for (qsizetype i = 0; i < m_accounts.size(); ++i) {
        const Account& account = m_accounts.at(i);
        if (m_query.isEmpty() || searchKey(i).matches(m_query)) {
            // uniqueIds becomes false at the first id seen twice among the matching accounts.
            uniqueIds = uniqueIds && !targetIds.contains(account.id());
            targetIds.insert(account.id());
            target.append(account);
            // Before any row is inserted: views read a new row's countdown at once.
            if (!m_countdowns.contains(account.period())) {
                m_countdowns.insert(account.period(), new Countdown(account.period(), this));
            }
        }
    }
    // Countdowns are brought to the current time before any row appears, for the same reason as
    // above.
    updateCountdowns();

    if (!uniqueIds) {
        // Rows cannot be told apart by id: start over rather than mix up card states.
        beginResetModel();
        m_rows.clear();
        for (const Account& account : std::as_const(target)) {
            Row row;
            row.account = account;
            computeInto(row, now);
            m_rows.append(row);
        }
        endResetModel();
    } else {
        // Rows are removed first, from the end, so the indexes still to visit stay valid.
        for (int i = count() - 1; i >= 0; --i) {
            if (!targetIds.contains(m_rows.at(i).account.id())) {
                beginRemoveRows({}, i, i);
                m_rows.removeAt(i);
                endRemoveRows();
            }
        }
        for (int i = 0; i < target.size(); ++i) {
            const Account& account = target.at(i);
            // Each position i is then made to hold target[i], since rows before i are already in
            // place. The row with that id is either moved up from further down or inserted new.
            // Rows A B C with target C A: B is removed, C moves from 1 to 0, and A is then in
            // place.
            if (i >= count() || m_rows.at(i).account.id() != account.id()) {
                int from = -1;
                for (int j = i + 1; j < count(); ++j) {
                    if (m_rows.at(j).account.id() == account.id()) {
                        from = j;
                        break;
                    }
                }
                if (from < 0) {
                    Row row;
                    row.account = account;
                    computeInto(row, now);
                    beginInsertRows({}, i, i);
                    m_rows.insert(i, row);
                    endInsertRows();
                    continue;
                }
                beginMoveRows({}, from, from, {}, i);
                m_rows.move(from, i);
                endMoveRows();
            }
            Row& row = m_rows[i];
            // A kept row whose account changed gets a new code: codeStep -1 makes computeInto()
            // drop the cached code and renew the spoken seconds.
            if (!(row.account == account)) {
                row.account = account;
                row.codeStep = -1;
                computeInto(row, now);
                Q_EMIT dataChanged(index(i), index(i));
            }
        }
    }

    // Marks of accounts that are gone from the vault are dropped; hidden ones stay for their card.
    QSet<QString> vaultIds;
    for (const Account& account : std::as_const(m_accounts)) {
        vaultIds.insert(account.id());
    }
    m_copiedUntil.removeIf([&vaultIds](const auto& entry) { return !vaultIds.contains(entry.key()); });
    // Saved so that refresh() can skip the rows until then.
    m_nextCodeChange = nextCodeChange(now);

    if (count() != before) {
        Q_EMIT countChanged();
    }
}

void CodeListModel::refresh()
{
    const qint64 now = m_clock();
    // Whole seconds are compared: 4999 to 5001 ms is a change, 5001 to 5999 is not.
    const bool secondChanged = now / 1000 != m_now / 1000;
    m_now = now;
    // Taken before expiry, so the refresh in which the last mark expires still visits the rows to
    // clear it.
    const bool marksShown = !m_copiedUntil.isEmpty();
    m_copiedUntil.removeIf([now](const auto& entry) { return entry.value() <= now; });

    // Most seconds change no code and no mark: then no row needs a look.
    ChangedRange code;
    ChangedRange copied;
    if (marksShown || now >= m_nextCodeChange) {
        for (int i = 0; i < count(); ++i) {
            Row& row = m_rows[i];
            const qint64 stepBefore = row.codeStep;
            const bool wasCopied = row.copied;
            computeInto(row, now);
            if (row.codeStep != stepBefore) {
                code.add(i);
            }
            if (row.copied != wasCopied) {
                copied.add(i);
            }
        }
        m_nextCodeChange = nextCodeChange(now);
    }
    updateCountdowns();
    if (secondChanged && count() > 0) {
        // Every row's time roles change once a second, for views that read rows rather than
        // countdowns.
        Q_EMIT dataChanged(index(0), index(count() - 1), kTimeRoles);
    }
    if (code.first >= 0) {
        Q_EMIT dataChanged(index(code.first), index(code.last), kCodeRoles);
    }
    if (copied.first >= 0) {
        Q_EMIT dataChanged(index(copied.first), index(copied.last), kCopiedRoles);
        Q_EMIT copiedMarksChanged();
    }
}

void CodeListModel::markCopied(const QString& id)
{
    const qint64 now = m_clock();
    // Copying again extends the mark to kCopiedMs from now. An id hidden by the filter still gets
    // a mark, and rebuildRows() shows it once the row appears.
    m_copiedUntil.insert(id, now + kCopiedMs);
    const int row = rowOf(id);
    if (row >= 0) {
        Row& marked = m_rows[row];
        // A copy of a card already marked says its seconds anew.
        const int remaining = remainingAt(now, marked.account.period());
        if (!marked.copied || marked.spokenRemaining != remaining) {
            marked.copied = true;
            marked.spokenRemaining = remaining;
            Q_EMIT dataChanged(index(row), index(row), kCopiedRoles);
        }
    }
    // Signalled on every call, because the mark's expiry moves even when the row already showed
    // it.
    Q_EMIT copiedMarksChanged();
}

void CodeListModel::refreshCardLabel(int row)
{
    if (row < 0 || row >= count()) {
        return;
    }
    Row& current = m_rows[row];
    // Uses the live clock, not m_now, and signals only the label role, and only when the seconds
    // differ.
    const int remaining = remainingAt(m_clock(), current.account.period());
    if (remaining != current.spokenRemaining) {
        current.spokenRemaining = remaining;
        Q_EMIT dataChanged(index(row), index(row), {CardLabelRole});
    }
}

} // namespace quillkey
