/*
 * Paints two decorative items from cached images: SoftShadowPainter draws an antialiased rounded
 * box into an alpha plane, blurs it with three box passes and tints it with its colour, while
 * RoundedImage decodes its source at the device-pixel size it is drawn and paints it centred under
 * a rounded clip. Each item keeps one image and drops or replaces it when a property or size it
 * depends on changes. The image is rebuilt lazily in paint, so setters only invalidate it and
 * schedule a repaint.
 */
#include "soft_shadow.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QtMath>

#include <algorithm>
#include <vector>

namespace quillkey {

namespace {

// One horizontal and one vertical box blur of an 8-bit alpha plane; three of them approach a
// Gaussian. `radius` 0 leaves it unchanged.
void boxBlur(std::vector<int>& plane, int width, int height, int radius)
{
    if (radius <= 0) {
        return;
    }
    // One buffer serves both passes, so it is sized for the longer side; each row or column is
    // written here first and copied back afterwards, because the sliding sum still reads original
    // samples ahead of the position being written.
    std::vector<int> line(static_cast<size_t>(std::max(width, height)));
    const int span = 2 * radius + 1;
    // Keeps a running sum over the window j−radius..j+radius, with indexes past either end clamped
    // to the edge sample; e.g. radius 1 on the row 0,255,0 starts at 0+0+255 and yields 85,85,85,
    // because integer division truncates.
    const auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            int sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                sum += at(i, std::clamp(k, 0, length - 1));
            }
            for (int j = 0; j < length; ++j) {
                line[static_cast<size_t>(j)] = sum / span;
                sum += at(i, std::min(j + radius + 1, length - 1)) - at(i, std::max(j - radius, 0));
            }
            for (int j = 0; j < length; ++j) {
                at(i, j) = line[static_cast<size_t>(j)];
            }
        }
    };
    // Horizontal pass over every row, then vertical over every column, through accessors that
    // return references into the same plane.
    pass(height, width, [&](int y, int x) -> int& { return plane[static_cast<size_t>(y) * width + x]; });
    pass(width, height, [&](int x, int y) -> int& { return plane[static_cast<size_t>(y) * width + x]; });
}

} // namespace

SoftShadowPainter::SoftShadowPainter(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    // A resize invalidates the shadow; paint renders it again at the new size.
    connect(this, &QQuickItem::widthChanged, this, [this] { m_cache = {}; });
    connect(this, &QQuickItem::heightChanged, this, [this] { m_cache = {}; });
}

// Shared by the three setters: the shape or colour changed, so the cached image no longer matches
// what would be painted.
void SoftShadowPainter::changed()
{
    m_cache = {};
    update();
    Q_EMIT shapeChanged();
}

void SoftShadowPainter::setRadius(qreal radius)
{
    if (!qFuzzyCompare(radius, m_radius)) {
        m_radius = radius;
        changed();
    }
}

void SoftShadowPainter::setBlur(qreal blur)
{
    if (!qFuzzyCompare(blur, m_blur)) {
        m_blur = blur;
        changed();
    }
}

void SoftShadowPainter::setColor(const QColor& color)
{
    if (color != m_color) {
        m_color = color;
        changed();
    }
}

QImage SoftShadowPainter::render(QSize size, qreal radius, qreal blur, const QColor& color)
{
    if (size.isEmpty()) {
        return {};
    }
    // The box is inset by `blur` on each side, leaving a transparent margin for the fade to spread
    // into.
    QImage box(size, QImage::Format_Alpha8);
    box.fill(0);
    {
        QPainter painter(&box);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(QPointF(blur, blur), QSizeF(size) - QSizeF(2 * blur, 2 * blur)), radius, radius);
    }
    const int width = size.width();
    const int height = size.height();
    // Copied into ints so the blur's window sums have room beyond 8 bits.
    std::vector<int> plane(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uchar* line = box.constScanLine(y);
        std::copy(line, line + width, plane.begin() + static_cast<qsizetype>(y) * width);
    }
    // Three box passes of a third of the blur each spread the edge over about `blur` pixels.
    const int passRadius = std::max(0, qRound(blur / 3));
    for (int i = 0; i < 3; ++i) {
        boxBlur(plane, width, height, passRadius);
    }
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    const int alpha = color.alpha();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Blurred coverage is scaled by the colour's alpha: with the default alpha 10, a fully
            // covered pixel (255) becomes 10.
            const int coverage = plane[static_cast<size_t>(y) * width + x] * alpha / 255;
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), coverage));
        }
    }
    return shadow;
}

void SoftShadowPainter::paint(QPainter* painter)
{
    const QSize size(qCeil(width()), qCeil(height()));
    // A cache cleared by a change or resize differs in size from any non-empty item, so it is
    // rendered again here.
    if (m_cache.size() != size) {
        m_cache = render(size, m_radius, m_blur, m_color);
    }
    painter->drawImage(QPointF(0, 0), m_cache);
}

RoundedImage::RoundedImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setSource(const QString& source)
{
    if (source == m_source) {
        return;
    }
    m_source = source;
    // Decoded on the first paint, at the size drawn.
    m_image = {};
    update();
    Q_EMIT sourceChanged();
}

void RoundedImage::setRadius(qreal radius)
{
    if (!qFuzzyCompare(radius, m_radius)) {
        m_radius = radius;
        update();
        Q_EMIT radiusChanged();
    }
}

void RoundedImage::setImageSize(qreal size)
{
    if (!qFuzzyCompare(size, m_imageSize)) {
        m_imageSize = size;
        update();
        Q_EMIT imageSizeChanged();
    }
}

QImage RoundedImage::scaledImage(const QString& source, QSize size)
{
    // Only resource and local files: "qrc:/x" and ":/x" name the same resource.
    QString path = source;
    // Drops "qrc" but keeps the colon, turning "qrc:/a.png" into ":/a.png".
    if (path.startsWith(QLatin1String("qrc:"))) {
        path.remove(0, 3);
    }
    // The format is the file's suffix: asking every image format plugin whether it reads the file
    // would load all of them (and their libraries) into the process.
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QSize full = reader.size();
    // Only shrinks. KeepAspectRatioByExpanding matches the smaller side, so a 512×512 file for an
    // 80×40 box decodes at 80×80, while a 1024×1024 box keeps 512×512. An unreadable file gives an
    // invalid size and a null read.
    if (full.isValid() && size.isValid() && (full.width() > size.width() || full.height() > size.height())) {
        reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatioByExpanding));
    }
    return reader.read();
}

void RoundedImage::paint(QPainter* painter)
{
    if (m_source.isEmpty()) {
        return;
    }
    const qreal side = m_imageSize > 0 ? m_imageSize : std::max(width(), height());
    // Only the drawn size is kept: an app icon decoded at full size would hold a megabyte for a
    // picture of a few hundred pixels.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Device pixels, e.g. side 60 at ratio 2 gives 120×120; moving to a screen with another ratio
    // changes this and decodes again.
    const QSize pixels(qCeil(side * ratio), qCeil(side * ratio));
    if (m_image.isNull() || m_image.size() != pixels) {
        m_image = scaledImage(m_source, pixels);
    }
    if (m_image.isNull()) {
        return;
    }
    const QRectF bounds(0, 0, width(), height());
    QPainterPath clip;
    clip.addRoundedRect(bounds, m_radius, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(clip);
    // A centred square of `side`: an 80×40 item with side 80 draws at (0, −20, 80, 80), and the
    // clip cuts its top and bottom.
    painter->drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_image);
}

} // namespace quillkey
