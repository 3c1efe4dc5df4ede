import QtQuick
import Quillkey.Kit

// A larger welcome card: title and an explanation.
Item {
    id: root

    required property string title
    required property string text

    implicitHeight: column.implicitHeight + 44

    Shadow {
        anchors.fill: parent
        radius: 28
        offsetY: 10
        blur: 22
        strength: 18 / 255
    }

    Rectangle {
        anchors.fill: parent
        radius: 28
        color: Theme.card
        border.color: Theme.hairline
        border.width: 1
    }

    Column {
        id: column
        x: 22
        y: 22
        width: root.width - 44
        spacing: 10

        Text {
            width: parent.width
            text: root.title
            // Titles can come from accounts (an issuer): never read as markup.
            textFormat: Text.PlainText
            font.pixelSize: Theme.introTitleSize
            font.weight: Font.Bold
            lineHeight: 1.05
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: root.text
            textFormat: Text.PlainText
            font.pixelSize: Theme.messageSize
            lineHeight: 1.45
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
}
