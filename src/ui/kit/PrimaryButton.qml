import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic

// The dark full-width button. Without `actionable` it draws disabled and ignores presses;
// while busy it shows only a small white activity indicator.
Basic.AbstractButton {
    id: root

    property bool busy: false
    property bool actionable: true

    enabled: actionable && !busy
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitHeight: Math.max(label.implicitHeight, 20) + 32
    leftPadding: 18
    rightPadding: 18
    Accessible.name: text

    background: Rectangle {
        radius: 18
        color: root.actionable || root.busy ? Theme.primary : Theme.quaternaryFill
        opacity: root.pressed ? 0.4 : 1
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.appPrimary
    }

    contentItem: Item {
        Text {
            id: label
            anchors.fill: parent
            visible: !root.busy
            text: root.text
            color: root.actionable ? "white" : Theme.placeholder
            font.pixelSize: Theme.buttonSize
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            opacity: root.pressed ? 0.4 : 1
        }
        ActivityIndicator {
            anchors.centerIn: parent
            visible: root.busy
            radius: 10
            color: "white"
        }
    }
}
