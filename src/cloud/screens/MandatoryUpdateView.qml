import QtQuick
import Quillkey.Kit
import Quillkey.CloudScreens

// The whole window while this version may no longer be used: no navigation, no way past.
Item {
    id: root

    required property MandatoryUpdateScreen controller

    PageBackground {
        anchors.fill: parent
    }

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 2 * Theme.mainInset)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(parent.width - 2 * Theme.mainInset, 520)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(Theme.mainInset, (parent.height - implicitHeight) / 2)
            spacing: 14

            Text {
                objectName: "mandatoryTitle"
                width: parent.width
                text: root.controller.title
                wrapMode: Text.Wrap
                font.pixelSize: Theme.introTitleSize
                font.weight: Font.ExtraBold
                color: Theme.text
            }
            // The versions, the address and the release notes come from the service: plain text.
            Text {
                objectName: "mandatoryText"
                width: parent.width
                text: root.controller.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeight: 1.45
                font.pixelSize: Theme.messageSize
                color: Theme.secondary
            }
            Item {
                width: 1
                height: 10
            }
            PrimaryButton {
                objectName: "openDownloadButton"
                width: parent.width
                visible: root.controller.canOpenDownload
                text: "打开下载地址"
                focus: visible
                onClicked: root.controller.openDownload()
            }
            PrimaryButton {
                objectName: "recheckButton"
                width: parent.width
                text: "我已更新，重新检查"
                focus: !root.controller.canOpenDownload
                onClicked: root.controller.recheck()
            }
        }
    }
}
