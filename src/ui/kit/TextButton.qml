import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic

// A plain text button in grey bold type ("取消" of sheets).
Basic.AbstractButton {
    id: root

    property color color: Theme.secondary

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    padding: 8
    leftPadding: 12
    rightPadding: 12
    Accessible.name: text

    background: Rectangle {
        radius: 10
        color: root.hovered ? Qt.rgba(0, 0, 0, 0.04) : "transparent"
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.appPrimary
    }
    contentItem: Text {
        text: root.text
        color: root.color
        font.pixelSize: Theme.choiceSize
        font.weight: Font.Bold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: root.pressed ? 0.4 : 1
    }
}
