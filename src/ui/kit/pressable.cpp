/*
 * Tracks the hover, press and focus state of a button-like item from pointer, keyboard and focus
 * events, and emits clicked() when a press ends on the item. A mouse press sets pressed, moves
 * keep it only while the pointer is inside, and the release clicks only if it is still pressed and
 * inside. Space does the same from the keyboard. Losing focus, being disabled or hidden, or losing
 * the pointer grab clears pressed, so no click follows.
 */
#include "pressable.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace quillkey {

Pressable::Pressable(QQuickItem* parent)
    : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(true);
}

void Pressable::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    Q_EMIT textChanged();
}

void Pressable::setFocusPolicy(Qt::FocusPolicy policy)
{
    if (policy == m_focusPolicy) {
        return;
    }
    m_focusPolicy = policy;
    // Only a policy with the TabFocus bit, such as the default StrongFocus, keeps the item in the
    // Tab chain.
    setActiveFocusOnTab((policy & Qt::TabFocus) == Qt::TabFocus);
    Q_EMIT focusPolicyChanged();
}

void Pressable::click()
{
    if (isEnabled()) {
        Q_EMIT clicked();
    }
}

void Pressable::mousePressEvent(QMouseEvent* event)
{
    // Focus taken this way has the mouse reason, so visualFocus stays false and no outline shows.
    if ((m_focusPolicy & Qt::ClickFocus) == Qt::ClickFocus) {
        forceActiveFocus(Qt::MouseFocusReason);
    }
    setPressed(true);
    event->accept();
}

void Pressable::mouseMoveEvent(QMouseEvent* event)
{
    // Pressed while the pointer is on it: moving off and releasing does not click.
    setPressed(contains(event->position()));
    event->accept();
}

void Pressable::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && contains(event->position());
    setPressed(false);
    event->accept();
    if (click) {
        Q_EMIT clicked();
    }
}

void Pressable::mouseUngrabEvent()
{
    // A list that starts to flick takes the pointer: no click.
    setPressed(false);
}

void Pressable::hoverEnterEvent(QHoverEvent* event)
{
    setHovered(isEnabled());
    // Ignored so that items beneath it also get the hover.
    event->ignore();
}

void Pressable::hoverLeaveEvent(QHoverEvent* event)
{
    setHovered(false);
    event->ignore();
}

void Pressable::keyPressEvent(QKeyEvent* event)
{
    // Any other key, or Space with a modifier, goes on to other handlers.
    if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier) {
        event->ignore();
        return;
    }
    // A held key repeats its press; it still clicks once, on its release.
    setPressed(true);
    event->accept();
}

void Pressable::keyReleaseEvent(QKeyEvent* event)
{
    // A release without a matching press, such as Space held down while focus arrived, is left to
    // others.
    if (event->key() != Qt::Key_Space || !m_pressed) {
        event->ignore();
        return;
    }
    event->accept();
    // Repeated releases of a held key are accepted but do not end the press.
    if (event->isAutoRepeat()) {
        return;
    }
    setPressed(false);
    Q_EMIT clicked();
}

void Pressable::focusInEvent(QFocusEvent* event)
{
    QQuickItem::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Only keyboard reasons make focus visual: a click gives false, Tab gives true.
    setFocusState(
        reason, reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
}

void Pressable::focusOutEvent(QFocusEvent* event)
{
    QQuickItem::focusOutEvent(event);
    setFocusState(event->reason(), false);
    // Focus that leaves mid-press (a dialog opening on Space) does not click on the release.
    setPressed(false);
}

void Pressable::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    // boolValue is the new enabled or visible state; on false, a hover or press left over could
    // not end on its own.
    if ((change == ItemEnabledHasChanged || change == ItemVisibleHasChanged) && !data.boolValue) {
        setHovered(false);
        setPressed(false);
    }
}

void Pressable::setHovered(bool hovered)
{
    if (hovered == m_hovered) {
        return;
    }
    m_hovered = hovered;
    Q_EMIT hoveredChanged();
}

void Pressable::setPressed(bool pressed)
{
    if (pressed == m_pressed) {
        return;
    }
    m_pressed = pressed;
    Q_EMIT pressedChanged();
}

void Pressable::setFocusState(Qt::FocusReason reason, bool visual)
{
    if (reason != m_focusReason) {
        m_focusReason = reason;
        Q_EMIT focusReasonChanged();
    }
    if (visual != m_visualFocus) {
        m_visualFocus = visual;
        Q_EMIT visualFocusChanged();
    }
}

} // namespace quillkey
