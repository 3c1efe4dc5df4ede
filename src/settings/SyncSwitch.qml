import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic

// The platform's switch in the accent green. It never moves by itself: `on` follows the screen, and
// a click, Space or Enter only asks for the other position.
Basic.AbstractButton {
    id: root

    property bool on: false

    signal switchRequested(bool on)

    checkable: false
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitWidth: 51
    implicitHeight: 31
    padding: 0
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: on
    Accessible.name: text

    onClicked: root.switchRequested(!root.on)
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    background: Item {}
    contentItem: Item {
        opacity: root.enabled ? 1 : 0.5

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: root.on ? Theme.accent : Theme.hairline
            Behavior on color { ColorAnimation { duration: Theme.highlightDuration } }
        }
        // Placed from the control's own size, which is known before the content item is laid out:
        // the knob never travels in from a zero-width start.
        Rectangle {
            width: root.height - 4
            height: width
            radius: width / 2
            y: 2
            x: root.on ? root.width - width - 2 : 2
            color: Theme.card
            border.width: 0.5
            border.color: Theme.hairline
            Behavior on x { NumberAnimation { duration: Theme.highlightDuration; easing.type: Easing.OutCubic } }
        }
        FocusRing {
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            visible: root.visualFocus
        }
    }
}
