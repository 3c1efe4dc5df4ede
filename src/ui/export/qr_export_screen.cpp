/*
 * Backs the QR export page. QrExportItemModel encodes each item's code into a QrCode once, at
 * construction, and serves the rows to the pager by role. QrExportScreen owns the page and that
 * model and tracks the current code. Construction throws, before any page exists, for an empty
 * page or a code that does not encode. Every move goes through setCurrent().
 */
#include "qr_export_screen.h"

#include "core/errors.h"
#include "qr_code_view.h"

namespace quillkey {

QrExportItemModel::QrExportItemModel(QList<QrExportItem> items, QObject* parent)
    : QAbstractListModel(parent)
    , m_items(std::move(items))
{
    // m_symbols stays index-aligned with m_items, so data() reads row n's symbol at m_symbols[n].
    m_symbols.reserve(m_items.size());
    for (const QrExportItem& item : std::as_const(m_items)) {
        m_symbols.append(QrCode::encode(item.code));
    }
}

int QrExportItemModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant QrExportItemModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const QrExportItem& item = m_items.at(index.row());
    switch (role) {
    case TitleRole:
        return item.title;
    case SubtitleRole:
        return item.subtitle;
    case CodeRole:
        return item.code;
    case SymbolRole:
        return QVariant::fromValue(m_symbols.at(index.row()));
    default:
        return {};
    }
}

QHash<int, QByteArray> QrExportItemModel::roleNames() const
{
    return {
        {TitleRole, QByteArrayLiteral("title")},
        {SubtitleRole, QByteArrayLiteral("subtitle")},
        {CodeRole, QByteArrayLiteral("code")},
        {SymbolRole, QByteArrayLiteral("symbol")},
    };
}

namespace {

QList<QrExportItem> checkedItems(const QrExportPage& page)
{
    if (page.items.isEmpty()) {
        // Thrown from the member initialiser of m_items, so an empty page fails before anything is
        // encoded; count(), currentTitle() and the clamping below all assume at least one item.
        throw StateError(QStringLiteral("没有可导出的账户。"));
    }
    return page.items;
}

} // namespace

// m_page is declared before m_items, so checkedItems() reads the page after it has been moved in.
QrExportScreen::QrExportScreen(QrExportPage page, QObject* parent)
    : PageController(parent)
    , m_page(std::move(page))
    , m_items(checkedItems(m_page), this)
{ }

void QrExportScreen::setCurrent(int current)
{
    // With 3 items, setCurrent(5) gives 2 and setCurrent(-1) gives 0. So showNext() on the last
    // code and showPrevious() on the first change nothing and emit nothing.
    const int clamped = std::clamp(current, 0, count() - 1);
    if (clamped != m_current) {
        m_current = clamped;
        Q_EMIT currentChanged();
    }
}

QString QrExportScreen::currentTitle() const
{
    return m_page.items.at(m_current).title;
}

QString QrExportScreen::position() const
{
    return QStringLiteral("%1 / %2").arg(m_current + 1).arg(count());
}

QString QrExportScreen::primaryLabel() const
{
    return onLastItem() ? QStringLiteral("完成") : QStringLiteral("下一步");
}

void QrExportScreen::showPrevious()
{
    setCurrent(m_current - 1);
}

void QrExportScreen::showNext()
{
    setCurrent(m_current + 1);
}

void QrExportScreen::advance()
{
    if (onLastItem()) {
        // The page closes completed, with choice 0 and no further data.
        Q_EMIT closeRequested(PageResult {true, 0, {}});
        return;
    }
    showNext();
}

} // namespace quillkey
