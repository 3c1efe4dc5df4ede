import QtQuick
import Quillkey.Kit

// The white full-width button with an optional icon before its label.
ButtonBase {
    id: root

    property string iconName

    implicitWidth: row.implicitWidth + 36
    implicitHeight: Math.max(row.implicitHeight, 20) + 32

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: Theme.card
        border.width: root.visualFocus ? 2 : 1
        border.color: root.visualFocus ? Theme.appPrimary : Theme.hairline
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        opacity: root.pressed ? 0.4 : (root.enabled ? 1 : 0.5)
        Icon {
            visible: root.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            name: root.iconName
            color: Theme.primary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: Theme.primary
            font.pixelSize: Theme.buttonSize
            font.weight: Font.Bold
        }
    }
}
