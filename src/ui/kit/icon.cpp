#include "icon.h"

#include <QFile>
#include <QPainter>

namespace quillkey {

Icon::Icon(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(18, 18);
    setAntialiasing(true);
}

void Icon::setName(const QString& name)
{
    if (name == m_name) {
        return;
    }
    m_name = name;
    reload();
    Q_EMIT nameChanged();
}

void Icon::setColor(const QColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    reload();
    Q_EMIT colorChanged();
}

QByteArray Icon::svgData(const QString& name, const QColor& color)
{
    if (name.isEmpty()) {
        return {};
    }
    QFile file(QStringLiteral(":/quillkey/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
    const QByteArray hex = color.name(QColor::HexRgb).toLatin1();
    // The set strokes with currentColor and leaves fills at the SVG default (black): give both the colour.
    svg.replace("currentColor", hex);
    svg.replace("<svg ", "<svg fill=\"" + hex + "\" ");
    if (color.alpha() < 255) {
        svg.replace("<svg ", "<svg opacity=\"" + QByteArray::number(color.alphaF(), 'f', 3) + "\" ");
    }
    return svg;
}

void Icon::reload()
{
    const bool wasValid = m_renderer.isValid();
    m_renderer.load(svgData(m_name, m_color));
    if (wasValid != m_renderer.isValid()) {
        Q_EMIT validChanged();
    }
    update();
}

void Icon::paint(QPainter* painter)
{
    if (!m_renderer.isValid()) {
        return;
    }
    // Keep the square aspect of the set, centred in whatever box the layout gives.
    const qreal side = qMin(width(), height());
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    m_renderer.render(painter, box);
}

} // namespace quillkey
