#pragma once

#include "transfer/qr_code.h"

#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

Q_DECLARE_METATYPE(quillkey::QrCode)

namespace quillkey {

// Draws an encoded QR code: black square modules without gaps on white, inside a white margin that
// is QrCode::kMargin at the full QrCode::kImageSize and shrinks with the item. The symbol is encoded
// before it gets here (a text too long for a code fails where the page is made, not while painting).
class QrCodeView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    // A quillkey::QrCode in a QVariant (QrExportItemModel's "symbol" role); empty draws white.
    Q_PROPERTY(QVariant symbol READ symbol WRITE setSymbol NOTIFY symbolChanged)
    // Modules per side of the symbol shown; 0 when there is none.
    Q_PROPERTY(int modules READ modules NOTIFY symbolChanged)

public:
    explicit QrCodeView(QQuickItem* parent = nullptr);

    [[nodiscard]] QVariant symbol() const { return QVariant::fromValue(m_code); }
    void setSymbol(const QVariant& symbol);
    [[nodiscard]] int modules() const { return m_code.size(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void symbolChanged();

private:
    QrCode m_code;
};

} // namespace quillkey
