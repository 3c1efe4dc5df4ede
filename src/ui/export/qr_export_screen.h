#pragma once

#include "transfer/qr_code.h"
#include "transfer/qr_export.h"
#include "ui/kit/page_controller.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The items of a QR export page with their encoded symbols, one row per item.
class QrExportItemModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to a QR export page")

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        SubtitleRole,
        CodeRole,
        // The item's encoded QrCode (for QrCodeView.symbol).
        SymbolRole,
    };
    Q_ENUM(Role)

    // Encodes every item's code. Throws FormatError "内容过长，无法生成二维码。" for one that does not fit.
    explicit QrExportItemModel(QList<QrExportItem> items, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<QrExportItem>& items() const { return m_items; }
    [[nodiscard]] const QList<QrCode>& symbols() const { return m_symbols; }

private:
    QList<QrExportItem> m_items;
    QList<QrCode> m_symbols;
};

// The page that shows the codes of a QR export one at a time: the current item's title over the
// page's description, a pager of the codes, "n / N", and "上一步" and "下一步" ("完成" on the last
// code, which closes the page with a completed result).
class QrExportScreen : public PageController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the export")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(quillkey::QrExportItemModel* items READ items CONSTANT)
    Q_PROPERTY(int count READ count CONSTANT)
    Q_PROPERTY(int current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY currentChanged)
    Q_PROPERTY(QString position READ position NOTIFY currentChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY currentChanged)
    Q_PROPERTY(bool onLastItem READ onLastItem NOTIFY currentChanged)
    Q_PROPERTY(QString previousLabel READ previousLabel CONSTANT)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY currentChanged)

public:
    // Encodes every code first, so a page is only ever shown with codes that can be drawn. Throws
    // FormatError "内容过长，无法生成二维码。" for a code that does not fit, and StateError for a page
    // without items.
    explicit QrExportScreen(QrExportPage page, QObject* parent = nullptr);

    [[nodiscard]] const QString& title() const { return m_page.title; }
    [[nodiscard]] const QString& description() const { return m_page.description; }
    [[nodiscard]] QrExportItemModel* items() { return &m_items; }
    [[nodiscard]] int count() const { return m_items.rowCount(); }
    [[nodiscard]] int current() const { return m_current; }
    // Set by the pager (a swipe); clamped to the items.
    void setCurrent(int current);
    [[nodiscard]] QString currentTitle() const;
    // "2 / 3".
    [[nodiscard]] QString position() const;
    [[nodiscard]] bool canGoBack() const { return m_current > 0; }
    [[nodiscard]] bool onLastItem() const { return m_current == count() - 1; }
    [[nodiscard]] QString previousLabel() const { return QStringLiteral("上一步"); }
    // "下一步", or "完成" on the last code.
    [[nodiscard]] QString primaryLabel() const;

    // "上一步": one code back (nothing on the first).
    Q_INVOKABLE void showPrevious();
    // One code on (nothing on the last): the right arrow key.
    Q_INVOKABLE void showNext();
    // The primary button and Enter: "下一步", or on the last code "完成", which closes the page.
    Q_INVOKABLE void advance();

Q_SIGNALS:
    void currentChanged();

private:
    QrExportPage m_page;
    QrExportItemModel m_items;
    int m_current = 0;
};

} // namespace quillkey
