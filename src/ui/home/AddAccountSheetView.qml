import QtQuick
import Quillkey.Kit
import Quillkey.Home

// The add sheet: three ways to bring in an account, and "取消".
PanelCard {
    id: root

    required property AddAccountSheet controller

    focus: true
    Keys.onEscapePressed: root.controller.cancel()

    Text {
        width: parent.width
        text: "添加验证码"
        font.pixelSize: Theme.dialogTitleSize
        font.weight: Font.ExtraBold
        color: Theme.text
        Accessible.role: Accessible.Heading
    }
    Item { width: 1; height: 14 }
    Column {
        width: parent.width
        spacing: 10

        ActionTile {
            objectName: "qrImageTile"
            width: parent.width
            iconName: "image-outline"
            text: "选择二维码图片"
            subtitle: "从图片文件中识别二维码"
            onClicked: root.controller.choose(AddAccountSheet.QrImage)
        }
        ActionTile {
            objectName: "fileTile"
            width: parent.width
            iconName: "documents-outline"
            text: "从文件导入"
            subtitle: "从备份文件或二维码导入验证码"
            onClicked: root.controller.choose(AddAccountSheet.File)
        }
        ActionTile {
            objectName: "manualEntryTile"
            width: parent.width
            iconName: "pencil"
            text: "手动输入密钥"
            subtitle: "手动输入密钥和账户信息"
            onClicked: root.controller.choose(AddAccountSheet.ManualEntry)
        }
    }
    Item { width: 1; height: 14 }
    Item {
        width: parent.width
        height: cancel.implicitHeight

        TextButton {
            id: cancel
            objectName: "cancelButton"
            anchors.right: parent.right
            text: "取消"
            onClicked: root.controller.cancel()
        }
    }
}
