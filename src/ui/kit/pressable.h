#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The base of the app's own buttons and of the code cards: pointer hover, press and click, Space
// to press from the keyboard, and whether focus came from the keyboard (the focus outline shows
// only then). It draws nothing; what it shows is its children.
//
// It stands where Qt's control templates would: the home screen is built from these and plain Qt
// Quick items so that a start does not load and register the templates module (about a hundred
// types), which costs more than a sixth of the time to the first frame. Screens shown later use the
// templates as before.
class Pressable : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool hovered READ hovered NOTIFY hoveredChanged)
    Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)
    Q_PROPERTY(bool visualFocus READ visualFocus NOTIFY visualFocusChanged)
    Q_PROPERTY(Qt::FocusReason focusReason READ focusReason NOTIFY focusReasonChanged)
    Q_PROPERTY(Qt::FocusPolicy focusPolicy READ focusPolicy WRITE setFocusPolicy NOTIFY focusPolicyChanged)

public:
    explicit Pressable(QQuickItem* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] bool hovered() const { return m_hovered; }
    [[nodiscard]] bool pressed() const { return m_pressed; }
    // Focused by Tab, Backtab or a shortcut, and still focused.
    [[nodiscard]] bool visualFocus() const { return m_visualFocus; }
    [[nodiscard]] Qt::FocusReason focusReason() const { return m_focusReason; }
    [[nodiscard]] Qt::FocusPolicy focusPolicy() const { return m_focusPolicy; }
    void setFocusPolicy(Qt::FocusPolicy policy);

    // Clicks it as a press and release would, when it is enabled (screen readers' press action).
    Q_INVOKABLE void click();

Q_SIGNALS:
    void textChanged();
    void hoveredChanged();
    void pressedChanged();
    void visualFocusChanged();
    void focusReasonChanged();
    void focusPolicyChanged();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void setHovered(bool hovered);
    void setPressed(bool pressed);
    void setFocusState(Qt::FocusReason reason, bool visual);

    QString m_text;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_visualFocus = false;
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
    Qt::FocusPolicy m_focusPolicy = Qt::StrongFocus;
};

} // namespace quillkey
