#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The blurred shadow of a rounded box, painted once per size: the box fills the item minus `blur`
// on every side and its edge fades out over `blur` pixels. Works with every scene-graph backend and
// needs no shader module.
class SoftShadowPainter : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)

public:
    explicit SoftShadowPainter(QQuickItem* parent = nullptr);

    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] qreal blur() const { return m_blur; }
    void setBlur(qreal blur);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

    // The shadow's alpha for a box of `size` (blur included), as painted; public for its test.
    [[nodiscard]] static QImage render(QSize size, qreal radius, qreal blur, const QColor& color);

Q_SIGNALS:
    void shapeChanged();

private:
    void changed();

    qreal m_radius = 16;
    qreal m_blur = 12;
    QColor m_color = QColor(0, 0, 0, 10);
    QImage m_cache;
};

// An image clipped to a rounded rectangle, scaled to cover the item (centred, cropped).
class RoundedImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // The image is drawn this large, centred, before the clip (0: the item's size).
    Q_PROPERTY(qreal imageSize READ imageSize WRITE setImageSize NOTIFY imageSizeChanged)

public:
    explicit RoundedImage(QQuickItem* parent = nullptr);

    [[nodiscard]] const QString& source() const { return m_source; }
    void setSource(const QString& source);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] qreal imageSize() const { return m_imageSize; }
    void setImageSize(qreal size);

    void paint(QPainter* painter) override;

    // The image at `source` decoded at no more than `size` (it still covers `size`); null when it
    // cannot be read. Public for its test.
    [[nodiscard]] static QImage scaledImage(const QString& source, QSize size);

Q_SIGNALS:
    void sourceChanged();
    void radiusChanged();
    void imageSizeChanged();

private:
    QString m_source;
    QImage m_image;
    qreal m_radius = 12;
    qreal m_imageSize = 0;
};

} // namespace quillkey
