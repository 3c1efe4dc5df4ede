import QtQuick
import Quillkey.Kit

// The kit's message dialog: title, message and the one button "确定".
ModalFrame {
    id: root

    required property DialogRequest request

    cardTopInset: 22
    cardLeftInset: 22
    cardRightInset: 22
    cardBottomInset: 18
    onEscapePressed: answerAndClose()
    onClosed: {
        destroy()
        root.request.markClosed()
    }

    function answerAndClose() {
        root.request.answer(0)
        root.close()
    }

    Text {
        width: parent.width
        text: root.request.title
        textFormat: Text.PlainText
        font.pixelSize: Theme.dialogTitleSize
        font.weight: Font.ExtraBold
        color: Theme.text
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
    }
    Item { width: 1; height: 10 }
    Text {
        width: parent.width
        text: root.request.message
        textFormat: Text.PlainText
        font.pixelSize: Theme.messageSize
        lineHeight: 1.5
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    Item { width: 1; height: 18 }
    PrimaryButton {
        objectName: "okButton"
        width: parent.width
        text: root.request.confirmLabel
        focus: true
        onClicked: root.answerAndClose()
        Keys.onReturnPressed: root.answerAndClose()
        Keys.onEnterPressed: root.answerAndClose()
    }
}
