#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QSvgRenderer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace quillkey {

// One icon of the app's icon set, drawn from its SVG in any colour at any size.
// Icons are named after their file in assets/icons without ".svg" ("lock-closed-outline").
class Icon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)

public:
    explicit Icon(QQuickItem* parent = nullptr);

    [[nodiscard]] const QString& name() const { return m_name; }
    void setName(const QString& name);
    [[nodiscard]] const QColor& color() const { return m_color; }
    void setColor(const QColor& color);
    [[nodiscard]] bool valid() const { return m_renderer && m_renderer->isValid(); }

    void paint(QPainter* painter) override;
    void componentComplete() override;

    // The SVG text of an icon in the given colour; empty when there is no such icon.
    [[nodiscard]] static QByteArray svgData(const QString& name, const QColor& color);

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void validChanged();

private:
    // Takes the renderer of the current name and colour; once the item is complete, so that an icon
    // given both in QML parses one SVG, not two.
    void reload();
    [[nodiscard]] static std::shared_ptr<QSvgRenderer> renderer(const QString& name, const QColor& color);

    QString m_name;
    QColor m_color = QColor(0x17, 0x19, 0x18);
    // Shared by every icon of the same name and colour: a list's cards parse their icons once.
    std::shared_ptr<QSvgRenderer> m_renderer;
};

} // namespace quillkey
