#include "qr_code_view.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace quillkey {

QrCodeView::QrCodeView(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(QrCode::kImageSize, QrCode::kImageSize);
    // Modules stay sharp: the picture is made at the device's own pixels and copied as it is.
    setAntialiasing(false);
    setMipmap(false);
    // Nearest sampling: where the item sits between device pixels (a scale of 150 %), module edges
    // snap to a pixel instead of being smeared into grey.
    setSmooth(false);
    setFillColor(Qt::white);
}

void QrCodeView::setSymbol(const QVariant& symbol)
{
    m_code = symbol.canConvert<QrCode>() ? symbol.value<QrCode>() : QrCode();
    Q_EMIT symbolChanged();
    update();
}

void QrCodeView::paint(QPainter* painter)
{
    const qreal side = std::min(width(), height());
    if (side <= 0 || m_code.size() == 0) {
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // toImage() lays the modules out on whole device pixels for a picture of kImageSize × the
    // ratio given; asking for side / kImageSize of it gives the same layout at this item's size.
    QImage image = m_code.toImage(ratio * side / QrCode::kImageSize);
    image.setDevicePixelRatio(ratio);
    const QPointF origin((width() - side) / 2, (height() - side) / 2);
    painter->drawImage(QPointF(std::round(origin.x() * ratio) / ratio, std::round(origin.y() * ratio) / ratio), image);
}

} // namespace quillkey
