import QtQuick
import Quillkey.Kit

// A row of the settings lists: icon box, title, optional subtitle and a trailing control.
// With `tappable` the whole row reacts to clicks and shows the hand pointer.
Item {
    id: root

    property string icon
    required property string title
    property string subtitle
    property color iconColor: Theme.primary
    property bool tappable: false
    property alias trailing: trailingSlot.data

    signal tapped()

    implicitHeight: Math.max(38, texts.implicitHeight, trailingSlot.childrenRect.height) + 24
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: subtitle.length > 0 ? title + "，" + subtitle : title
    Accessible.onPressAction: if (tappable) root.tapped()

    Rectangle {
        id: iconBox
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        width: 38
        height: 38
        radius: 12
        color: Theme.neutralFill
        Icon {
            anchors.centerIn: parent
            width: 18
            height: 18
            name: root.icon
            color: root.iconColor
        }
    }

    Column {
        id: texts
        anchors.left: iconBox.right
        anchors.leftMargin: 14
        anchors.right: trailingSlot.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        Text {
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            font.pixelSize: Theme.rowTitleSize
            font.weight: Font.DemiBold
            color: Theme.text
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            visible: root.subtitle.length > 0
            text: root.subtitle
            textFormat: Text.PlainText
            font.pixelSize: Theme.rowSubtitleSize
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }

    MouseArea {
        anchors.fill: parent
        enabled: root.tappable
        cursorShape: root.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.tapped()
    }
}
