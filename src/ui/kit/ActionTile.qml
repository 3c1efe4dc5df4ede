import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic

// A grey tile offering one way forward: icon square, title, subtitle and a chevron.
Basic.AbstractButton {
    id: root

    property string iconName
    property string subtitle

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    padding: 14
    implicitHeight: Math.max(40, texts.implicitHeight) + 28
    Accessible.name: text
    Accessible.description: subtitle

    background: Rectangle {
        radius: 18
        color: root.hovered ? Qt.darker(Theme.neutralFill, 1.02) : Theme.neutralFill
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.appPrimary
        Behavior on color { ColorAnimation { duration: Theme.highlightDuration } }
    }

    contentItem: Item {
        opacity: root.pressed ? 0.6 : 1

        Rectangle {
            id: iconBox
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 13
            color: Theme.card
            Icon {
                anchors.centerIn: parent
                width: 18
                height: 18
                name: root.iconName
                color: Theme.primary
            }
        }

        Column {
            id: texts
            anchors.left: iconBox.right
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Text {
                width: parent.width
                text: root.text
                font.pixelSize: Theme.tileTitleSize
                font.weight: Font.Bold
                color: Theme.text
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: root.subtitle
                font.pixelSize: Theme.tileSubtitleSize
                lineHeight: 1.35
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }

        Icon {
            id: chevron
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            name: "chevron-forward"
            color: Theme.secondary
        }
    }
}
