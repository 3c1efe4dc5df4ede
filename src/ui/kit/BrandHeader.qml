import QtQuick
import Quillkey.Kit

// The app icon above the product name, centred.
Column {
    spacing: 16

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 72
        height: 72

        Shadow {
            anchors.fill: parent
            radius: 24
            offsetY: 8
            blur: 18
            strength: 20 / 255
        }
        RoundedImage {
            anchors.fill: parent
            source: "qrc:/quillkey/app_icon.png"
            radius: 24
        }
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "岚钥"
        font.pixelSize: Theme.brandSize
        font.weight: Font.Bold
        font.letterSpacing: 0.4
        color: Theme.text
    }
}
