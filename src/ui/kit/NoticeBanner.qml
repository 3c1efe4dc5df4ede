import QtQuick
import Quillkey.Kit

// A rounded band with an icon and a message: error, success or busy notice.
Rectangle {
    id: root

    required property string message
    property color fill: Theme.warningFill
    property color tint: Theme.systemRed
    property string icon: "alert-circle"

    implicitHeight: Math.max(label.implicitHeight, 18) + 24
    radius: 16
    color: root.fill

    Icon {
        id: glyph
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        name: root.icon
        color: root.tint
    }
    Text {
        id: label
        anchors.left: glyph.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: root.message
        textFormat: Text.PlainText
        color: root.tint
        font.pixelSize: Theme.bannerSize
        font.weight: Font.Medium
        lineHeight: 1.35
        wrapMode: Text.Wrap
    }
}
