#include "icon.h"

#include <QFile>
#include <QHash>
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

std::shared_ptr<QSvgRenderer> Icon::renderer(const QString& name, const QColor& color)
{
    // A few dozen names and colours at most; kept for the life of the program.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    const QString key = name + QLatin1Char('|') + color.name(QColor::HexArgb);
    std::shared_ptr<QSvgRenderer>& found = renderers[key];
    if (!found) {
        found = std::make_shared<QSvgRenderer>(svgData(name, color));
    }
    return found;
}

void Icon::reload()
{
    if (!isComponentComplete()) {
        return;
    }
    const bool wasValid = valid();
    m_renderer = renderer(m_name, m_color);
    if (wasValid != valid()) {
        Q_EMIT validChanged();
    }
    update();
}

void Icon::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    reload();
}

void Icon::paint(QPainter* painter)
{
    if (!valid()) {
        return;
    }
    // Keep the square aspect of the set, centred in whatever box the layout gives.
    const qreal side = qMin(width(), height());
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    m_renderer->render(painter, box);
}

} // namespace quillkey
