#include "code_list_model.h"

#include <QSet>

#include <algorithm>

namespace quillkey {

namespace {

const QString kCopyLabel = QStringLiteral("复制");
const QString kCopiedLabel = QStringLiteral("已复制");
const QString kCountdownLabel = QStringLiteral("刷新倒计时");
// Shown instead of a code when the stored secret cannot make one (imports keep secrets as given).
const QString kNoCode = QStringLiteral("--- ---");

const QList<int> kTimeRoles = {CodeListModel::RemainingRole, CodeListModel::ProgressRole,
    CodeListModel::SecondsTextRole, CodeListModel::UrgentRole, CodeListModel::CountdownLabelRole};
const QList<int> kCodeRoles = {CodeListModel::CodeRole, CodeListModel::DisplayCodeRole};
const QList<int> kCopiedRoles = {CodeListModel::CopiedRole, CodeListModel::CopyLabelRole, CodeListModel::CardLabelRole};

// First and last row that changed, for one dataChanged() per group of roles.
struct ChangedRange
{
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

} // namespace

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
        return row.code;
    case DisplayCodeRole:
        return row.code.isEmpty() ? kNoCode : TotpGenerator::formatForDisplay(row.code);
    case RemainingRole:
        return row.remaining;
    case PeriodRole:
        return account.period();
    case ProgressRole:
        return account.period() < 1 ? 0.0 : std::clamp(double(row.remaining) / account.period(), 0.0, 1.0);
    case SecondsTextRole:
        return QString::number(row.remaining) + u's';
    case UrgentRole:
        return row.remaining < kUrgentBelowSeconds;
    case CopiedRole:
        return row.copied;
    case CopyLabelRole:
        return copyLabel;
    case CardLabelRole:
        return account.issuer() + QStringLiteral(", ") + account.name() + QStringLiteral(", ") + copyLabel;
    case CountdownLabelRole:
        return kCountdownLabel + u'，' + QString::number(row.remaining) + u'秒';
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
        {ProgressRole, "progress"},
        {SecondsTextRole, "secondsText"},
        {UrgentRole, "urgent"},
        {CopiedRole, "copied"},
        {CopyLabelRole, "copyLabel"},
        {CardLabelRole, "cardLabel"},
        {CountdownLabelRole, "countdownLabel"},
    };
}

int CodeListModel::rowOf(const QString& id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).account.id() == id) {
            return i;
        }
    }
    return -1;
}

Account CodeListModel::accountAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).account : Account();
}

QString CodeListModel::currentCode(int row) const
{
    if (row < 0 || row >= m_rows.size()) {
        return {};
    }
    const Account& account = m_rows.at(row).account;
    try {
        return m_generator.generate(account.secret(), account.period(), account.digits(), account.algorithm());
    } catch (const std::exception&) {
        return {};
    }
}

qint64 CodeListModel::nextCopiedExpiry() const
{
    qint64 next = 0;
    for (const qint64 until : m_copiedUntil) {
        next = next == 0 ? until : std::min(next, until);
    }
    return next;
}

bool CodeListModel::matches(const Account& account, const QString& filter)
{
    const QString needle = filter.trimmed().toLower();
    return needle.isEmpty() || account.issuer().toLower().contains(needle) || account.name().toLower().contains(needle);
}

QString CodeListModel::parametersText(const Account& account)
{
    if (account.hasDefaultParameters()) {
        return {};
    }
    return account.algorithmDisplayName() + QStringLiteral(" · ") + QString::number(account.digits())
        + QStringLiteral("位 · ") + QString::number(account.period()) + u'秒';
}

void CodeListModel::setAccounts(QList<Account> accounts)
{
    m_accounts = std::move(accounts);
    rebuildRows();
}

void CodeListModel::setFilter(const QString& text)
{
    if (text == m_filter) {
        return;
    }
    m_filter = text;
    rebuildRows();
}

void CodeListModel::computeInto(Row& row, qint64 now) const
{
    const Account& account = row.account;
    const qint64 step = account.period() >= 1 ? now / (1000LL * account.period()) : -1;
    if (step < 0 || step != row.codeStep) {
        try {
            row.code = m_generator.generate(account.secret(), account.period(), account.digits(), account.algorithm());
        } catch (const std::exception&) {
            row.code.clear();
        }
        row.codeStep = step;
    }
    row.remaining = account.period() >= 1 ? m_generator.remainingSeconds(account.period()) : 0;
    row.copied = isCopied(account.id(), now);
}

bool CodeListModel::isCopied(const QString& id, qint64 now) const
{
    const auto it = m_copiedUntil.constFind(id);
    return it != m_copiedUntil.constEnd() && now < *it;
}

void CodeListModel::rebuildRows()
{
    const qint64 now = m_clock();
    const int before = count();

    QList<Account> target;
    QSet<QString> targetIds;
    bool uniqueIds = true;
    for (const Account& account : std::as_const(m_accounts)) {
        if (matches(account, m_filter)) {
            uniqueIds = uniqueIds && !targetIds.contains(account.id());
            targetIds.insert(account.id());
            target.append(account);
        }
    }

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
        for (int i = count() - 1; i >= 0; --i) {
            if (!targetIds.contains(m_rows.at(i).account.id())) {
                beginRemoveRows({}, i, i);
                m_rows.removeAt(i);
                endRemoveRows();
            }
        }
        for (int i = 0; i < target.size(); ++i) {
            const Account& account = target.at(i);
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

    if (count() != before) {
        Q_EMIT countChanged();
    }
}

void CodeListModel::refresh()
{
    const qint64 now = m_clock();
    m_copiedUntil.removeIf([now](const auto& entry) { return entry.value() <= now; });

    ChangedRange time;
    ChangedRange code;
    ChangedRange copied;
    for (int i = 0; i < count(); ++i) {
        Row& row = m_rows[i];
        const Row old = row;
        computeInto(row, now);
        if (row.remaining != old.remaining) {
            time.add(i);
        }
        if (row.code != old.code) {
            code.add(i);
        }
        if (row.copied != old.copied) {
            copied.add(i);
        }
    }
    if (time.first >= 0) {
        Q_EMIT dataChanged(index(time.first), index(time.last), kTimeRoles);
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
    m_copiedUntil.insert(id, now + kCopiedMs);
    const int row = rowOf(id);
    if (row >= 0 && !m_rows.at(row).copied) {
        m_rows[row].copied = true;
        Q_EMIT dataChanged(index(row), index(row), kCopiedRoles);
    }
    Q_EMIT copiedMarksChanged();
}

} // namespace quillkey
