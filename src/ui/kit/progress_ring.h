#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// A circular progress ring: a track and a filled arc from twelve o'clock, clockwise.
class ProgressRing : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY trackColorChanged)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY fillColorChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)

public:
    explicit ProgressRing(QQuickItem* parent = nullptr);

    [[nodiscard]] qreal progress() const { return m_progress; }
    void setProgress(qreal progress);
    [[nodiscard]] const QColor& trackColor() const { return m_trackColor; }
    void setTrackColor(const QColor& color);
    [[nodiscard]] const QColor& fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color);
    [[nodiscard]] qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void progressChanged();
    void trackColorChanged();
    void fillColorChanged();
    void strokeWidthChanged();

private:
    qreal m_progress = 0;
    QColor m_trackColor = Qt::lightGray;
    QColor m_fillColor = Qt::darkGreen;
    qreal m_strokeWidth = 2.8;
};

} // namespace quillkey
