#include "progress_ring.h"

#include <QFontMetricsF>
#include <QMutex>
#include <QPainter>
#include <QtMath>

#include <functional>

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

namespace {

// What a ring picture depends on: its pixels, their ratio, the box and pen it is drawn with and,
// for an arc, its span (0 for the whole track).
struct PictureKey
{
    QSize pixels;
    qreal ratio = 1;
    QRectF box;
    QRgb color = 0;
    qreal strokeWidth = 0;
    int span = 0;

    bool operator==(const PictureKey&) const = default;
};

// A picture drawn once and shared by every ring that shows the same (pictures are shared, not
// copied): the rings of a list have one track, and the rings of one period show the same arc in
// the same second. Recently used pictures are kept, older ones go. Rings may paint on a render
// thread of their own window.
QImage sharedPicture(const PictureKey& key, const std::function<void(QPainter&)>& draw)
{
    constexpr qsizetype kKept = 16;
    static QMutex lock;
    static QList<std::pair<PictureKey, QImage>> recent;
    const QMutexLocker locker(&lock);
    for (qsizetype i = 0; i < recent.size(); ++i) {
        if (recent[i].first == key) {
            recent.move(i, 0);
            return recent.constFirst().second;
        }
    }
    QImage picture(key.pixels, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(key.ratio);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(key.color), key.strokeWidth, Qt::SolidLine, Qt::RoundCap));
        draw(painter);
    }
    recent.prepend({key, picture});
    if (recent.size() > kKept) {
        recent.removeLast();
    }
    return picture;
}

} // namespace

QImage ProgressRing::trackImage(QSize pixels, qreal ratio, const QRectF& box, const QColor& color, qreal strokeWidth)
{
    return sharedPicture(
        {pixels, ratio, box, color.rgba(), strokeWidth, 0}, [&box](QPainter& painter) { painter.drawEllipse(box); });
}

QImage ProgressRing::arcImage(
    QSize pixels, qreal ratio, const QRectF& box, const QColor& color, qreal strokeWidth, int span)
{
    // QPainter angles are in 1/16 degree, counter-clockwise from three o'clock.
    constexpr int kTwelveOClock = 90 * 16;
    return sharedPicture({pixels, ratio, box, color.rgba(), strokeWidth, span},
        [&box, span](QPainter& painter) { painter.drawArc(box, kTwelveOClock, span); });
}

void ProgressRing::paintTrack(QPainter* painter, QSize pixels, qreal ratio, const QRectF& box)
{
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
    // Both pictures cover the item at the painter's pixel ratio.
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
    paintTrack(painter, pixels, ratio, box);
    const int span = -qRound(m_progress * 360 * 16);
    if (span != 0) {
        painter->drawImage(QPointF(0, 0), arcImage(pixels, ratio, box, m_fillColor, m_strokeWidth, span));
    }
    if (!m_text.isEmpty()) {
        paintText(painter);
    }
}

} // namespace quillkey
