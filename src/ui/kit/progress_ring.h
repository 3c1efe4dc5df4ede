#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QQuickPaintedItem>
#include <QStaticText>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillkey {

// A circular progress ring: a track and a filled arc from twelve o'clock, clockwise, and an optional
// short text in its centre (the seconds left), drawn in the same pass: the ring is repainted every
// second anyway, and a text item of its own would be laid out and rebuilt as well.
// Digits take equal cells, so a counting number does not jitter in fonts with proportional digits.
class ProgressRing : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY trackColorChanged)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY fillColorChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY textColorChanged)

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
    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] const QFont& font() const { return m_font; }
    void setFont(const QFont& font);
    [[nodiscard]] const QColor& textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void progressChanged();
    void trackColorChanged();
    void fillColorChanged();
    void strokeWidthChanged();
    void textChanged();
    void fontChanged();
    void textColorChanged();

private:
    // One character of the text, laid out once: the seconds change every second, their characters
    // do not.
    struct Character
    {
        QStaticText text;
        qreal advance = 0;
    };

    void paintTrack(QPainter* painter, QSize pixels, qreal ratio, const QRectF& box);
    [[nodiscard]] static QImage trackImage(
        QSize pixels, qreal ratio, const QRectF& box, const QColor& color, qreal strokeWidth);
    // The filled arc of `span` (1/16 degree, clockwise when negative) from twelve o'clock, shared.
    [[nodiscard]] static QImage arcImage(
        QSize pixels, qreal ratio, const QRectF& box, const QColor& color, qreal strokeWidth, int span);
    [[nodiscard]] static qreal widestDigit(const QFont& font);
    void paintText(QPainter* painter);
    const Character& character(QChar value);

    qreal m_progress = 0;
    QColor m_trackColor = Qt::lightGray;
    QColor m_fillColor = Qt::darkGreen;
    qreal m_strokeWidth = 2.8;
    QString m_text;
    QFont m_font;
    QColor m_textColor = Qt::black;
    // The widest digit of the font, measured when first drawn after a change of the font.
    std::optional<qreal> m_digitWidth;
    QHash<QChar, Character> m_characters;
    // The full circle under the arc, drawn once for the size and colours it was drawn with.
    QImage m_track;
};

} // namespace quillkey
