#include "progress_ring.h"

#include <QFontMetricsF>
#include <QMutex>
#include <QPainter>
#include <QtMath>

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
    m_track = QImage();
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
    m_track = QImage();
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
    m_characters.clear();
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

const ProgressRing::Character& ProgressRing::character(QChar value)
{
    auto found = m_characters.find(value);
    if (found == m_characters.end()) {
        Character laidOut;
        laidOut.text = QStaticText(QString(value));
        laidOut.text.setTextFormat(Qt::PlainText);
        laidOut.text.prepare(QTransform(), m_font);
        laidOut.advance = QFontMetricsF(m_font).horizontalAdvance(value);
        found = m_characters.insert(value, laidOut);
    }
    return *found;
}

qreal ProgressRing::widestDigit(const QFont& font)
{
    // Every ring of a list has the same font: measured once and shared. Rings may paint on a
    // render thread of their own window.
    static QMutex lock;
    static QHash<QString, qreal> measured;
    const QString key = font.key();
    const QMutexLocker locker(&lock);
    const auto found = measured.constFind(key);
    if (found != measured.constEnd()) {
        return *found;
    }
    // Measured, not laid out: only the characters shown are prepared, as they first appear.
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        widest = qMax(widest, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
    }
    measured.insert(key, widest);
    return widest;
}

void ProgressRing::paintText(QPainter* painter)
{
    if (!m_digitWidth) {
        m_digitWidth = widestDigit(m_font);
    }
    const auto cellOf = [this](QChar value) { return value.isDigit() ? *m_digitWidth : character(value).advance; };
    qreal total = 0;
    for (const QChar value : m_text) {
        total += cellOf(value);
    }
    painter->setFont(m_font);
    painter->setPen(m_textColor);
    qreal x = (width() - total) / 2;
    const qreal top = (height() - QFontMetricsF(m_font).height()) / 2;
    for (const QChar value : m_text) {
        const qreal cell = cellOf(value);
        const Character& drawn = character(value);
        painter->drawStaticText(QPointF(x + (cell - drawn.advance) / 2, top), drawn.text);
        x += cell;
    }
}

QImage ProgressRing::trackImage(QSize pixels, qreal ratio, const QRectF& box, const QColor& color, qreal strokeWidth)
{
    // Every ring of a list has the same track: drawn once and shared (pictures are shared, not
    // copied). Rings may paint on a render thread of their own window.
    static QMutex lock;
    static QHash<QString, QImage> drawn;
    const QString key = QStringLiteral("%1x%2@%3 %4 %5 %6,%7,%8,%9")
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(ratio)
                            .arg(color.name(QColor::HexArgb))
                            .arg(strokeWidth)
                            .arg(box.x())
                            .arg(box.y())
                            .arg(box.width())
                            .arg(box.height());
    const QMutexLocker locker(&lock);
    QImage& track = drawn[key];
    if (track.isNull()) {
        track = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        track.setDevicePixelRatio(ratio);
        track.fill(Qt::transparent);
        QPainter painter(&track);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawEllipse(box);
    }
    return track;
}

void ProgressRing::paintTrack(QPainter* painter, const QRectF& box)
{
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
    if (m_track.size() != pixels || !qFuzzyCompare(m_track.devicePixelRatio(), ratio)) {
        m_track = trackImage(pixels, ratio, box, m_trackColor, m_strokeWidth);
    }
    painter->drawImage(QPointF(0, 0), m_track);
}

void ProgressRing::paint(QPainter* painter)
{
    const qreal side = qMin(width(), height());
    const qreal inset = m_strokeWidth / 2;
    const QRectF box(
        (width() - side) / 2 + inset, (height() - side) / 2 + inset, side - m_strokeWidth, side - m_strokeWidth);
    paintTrack(painter, box);
    if (m_progress > 0) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(m_fillColor, m_strokeWidth, Qt::SolidLine, Qt::RoundCap));
        // QPainter angles are in 1/16 degree, counter-clockwise from three o'clock.
        constexpr int kTwelveOClock = 90 * 16;
        painter->drawArc(box, kTwelveOClock, -qRound(m_progress * 360 * 16));
    }
    if (!m_text.isEmpty()) {
        paintText(painter);
    }
}

} // namespace quillkey
