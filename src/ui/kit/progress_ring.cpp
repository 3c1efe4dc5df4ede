#include "progress_ring.h"

#include <QFontMetricsF>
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

void ProgressRing::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    update();
    Q_EMIT textChanged();
}

void ProgressRing::setFont(const QFont& font)
{
    if (font == m_font) {
        return;
    }
    m_font = font;
    m_digitWidth.reset();
    update();
    Q_EMIT fontChanged();
}

void ProgressRing::setTextColor(const QColor& color)
{
    if (color == m_textColor) {
        return;
    }
    m_textColor = color;
    update();
    Q_EMIT textColorChanged();
}

void ProgressRing::paintText(QPainter* painter)
{
    const QFontMetricsF metrics(m_font);
    if (!m_digitWidth) {
        qreal widest = 0;
        for (char digit = '0'; digit <= '9'; ++digit) {
            widest = qMax(widest, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
        }
        m_digitWidth = widest;
    }
    const auto cellOf = [this, &metrics](QChar character) {
        return character.isDigit() ? *m_digitWidth : metrics.horizontalAdvance(character);
    };
    qreal total = 0;
    for (const QChar character : m_text) {
        total += cellOf(character);
    }
    painter->setFont(m_font);
    painter->setPen(m_textColor);
    qreal x = (width() - total) / 2;
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    for (const QChar character : m_text) {
        const qreal cell = cellOf(character);
        const QString glyph(character);
        painter->drawText(QPointF(x + (cell - metrics.horizontalAdvance(glyph)) / 2, baseline), glyph);
        x += cell;
    }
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

    if (m_progress > 0) {
        pen.setColor(m_fillColor);
        painter->setPen(pen);
        // QPainter angles are in 1/16 degree, counter-clockwise from three o'clock.
        constexpr int kTwelveOClock = 90 * 16;
        painter->drawArc(box, kTwelveOClock, -qRound(m_progress * 360 * 16));
    }
    if (!m_text.isEmpty()) {
        paintText(painter);
    }
}

} // namespace quillkey
