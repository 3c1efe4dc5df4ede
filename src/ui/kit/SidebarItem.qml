import QtQuick
import Quillkey.Kit

// One navigation entry of the sidebar.
ButtonBase {
    id: root

    property string iconName
    property bool selected: false

    implicitWidth: row.implicitWidth + 28
    implicitHeight: Math.max(42, row.implicitHeight + 20)
    Accessible.selected: selected

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: root.selected ? Theme.card : (root.hovered ? Qt.rgba(0, 0, 0, 0.03) : "transparent")
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.appPrimary
    }

    Row {
        id: row
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        opacity: root.pressed ? 0.4 : 1
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            width: 21
            height: 21
            name: root.iconName
            color: Theme.sidebarText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: Theme.sidebarText
            font.pixelSize: Theme.sidebarSize
            font.weight: Font.Medium
        }
    }
}
