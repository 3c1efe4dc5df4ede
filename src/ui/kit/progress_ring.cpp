#include "progress_ring.h"

#include <QPainter>

namespace quillkey {

ProgressRing::ProgressRing(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(40, 40);
    setAntialiasing(true);
}

void ProgressRing::setProgress(qreal progress)
{
    progress = qBound(0.0, progress, 1.0);
    if (qFuzzyCompare(progress + 1, m_progress + 1)) {
        return;
    }
    m_progress = progress;
    update();
    Q_EMIT progressChanged();
}

void ProgressRing::setTrackColor(const QColor& color)
{
    if (color == m_trackColor) {
        return;
    }
    m_trackColor = color;
    update();
    Q_EMIT trackColorChanged();
}

void ProgressRing::setFillColor(const QColor& color)
{
    if (color == m_fillColor) {
        return;
    }
    m_fillColor = color;
    update();
    Q_EMIT fillColorChanged();
}

void ProgressRing::setStrokeWidth(qreal width)
{
    if (qFuzzyCompare(width, m_strokeWidth)) {
        return;
    }
    m_strokeWidth = width;
    update();
    Q_EMIT strokeWidthChanged();
}

void ProgressRing::paint(QPainter* painter)
{
    const qreal side = qMin(width(), height());
    const qreal inset = m_strokeWidth / 2;
    const QRectF box(
        (width() - side) / 2 + inset, (height() - side) / 2 + inset, side - m_strokeWidth, side - m_strokeWidth);
    painter->setRenderHint(QPainter::Antialiasing);

    QPen pen(m_trackColor, m_strokeWidth, Qt::SolidLine, Qt::RoundCap);
    painter->setPen(pen);
    painter->drawEllipse(box);

    if (m_progress <= 0) {
        return;
    }
    pen.setColor(m_fillColor);
    painter->setPen(pen);
    // QPainter angles are in 1/16 degree, counter-clockwise from three o'clock.
    constexpr int kTwelveOClock = 90 * 16;
    painter->drawArc(box, kTwelveOClock, -qRound(m_progress * 360 * 16));
}

} // namespace quillkey
