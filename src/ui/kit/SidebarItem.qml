import QtQuick
import Quillkey.Kit
import QtQuick.Templates as T

// One navigation entry of the sidebar.
T.AbstractButton {
    id: root

    property string iconName
    property bool selected: false

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(42, row.implicitHeight + 20)
    leftPadding: 14
    rightPadding: 14
    topPadding: 10
    bottomPadding: 10
    Accessible.name: text
    Accessible.selected: selected

    background: Rectangle {
        radius: 6
        color: root.selected ? Theme.card : (root.hovered ? Qt.rgba(0, 0, 0, 0.03) : "transparent")
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.appPrimary
    }

    contentItem: Item {
        opacity: root.pressed ? 0.4 : 1
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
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
}
