import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic

// The kit's choice dialog: title, optional message, one button per option, then "取消".
ModalFrame {
    id: root

    required property DialogRequest request

    cardTopInset: 22
    cardLeftInset: 22
    cardRightInset: 22
    cardBottomInset: 18
    onEscapePressed: choose(-1)
    onClosed: {
        destroy()
        root.request.markClosed()
    }

    function choose(index) {
        root.close()
        root.request.answer(index)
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
    Item { width: 1; height: 8; visible: root.request.message.length > 0 }
    Text {
        width: parent.width
        visible: root.request.message.length > 0
        text: root.request.message
        textFormat: Text.PlainText
        font.pixelSize: Theme.messageSize
        lineHeight: 1.45
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    Item { width: 1; height: 18 }

    Repeater {
        model: root.request.options
        Column {
            id: optionColumn
            required property var modelData
            required property int index
            width: parent.width

            Basic.AbstractButton {
                id: option
                objectName: "choiceOption" + optionColumn.index
                width: parent.width
                implicitHeight: Math.max(optionRow.implicitHeight, 20) + 30
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                // The keyboard starts on the first option; Return chooses the focused one.
                focus: optionColumn.index === 0
                text: optionColumn.modelData.label
                Accessible.name: text
                onClicked: root.choose(optionColumn.index)
                Keys.onReturnPressed: root.choose(optionColumn.index)
                Keys.onEnterPressed: root.choose(optionColumn.index)
                background: Rectangle {
                    radius: 18
                    color: option.hovered ? Qt.darker(Theme.neutralFill, 1.03) : Theme.neutralFill
                    border.width: option.visualFocus ? 2 : 0
                    border.color: Theme.appPrimary
                }
                contentItem: Item {
                    opacity: option.pressed ? 0.5 : 1
                    Row {
                        id: optionRow
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, parent.width - 32)
                        spacing: 8
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: optionColumn.modelData.icon.length > 0
                            width: 18
                            height: 18
                            name: optionColumn.modelData.icon
                            color: Theme.primary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, option.width - 32 - 26)
                            text: option.text
                            font.pixelSize: Theme.choiceSize
                            font.weight: Font.Bold
                            color: Theme.primary
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
            Item { width: 1; height: 10 }
        }
    }

    Basic.AbstractButton {
        id: cancel
        objectName: "cancelButton"
        width: parent.width
        implicitHeight: 20 + 28
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        text: root.request.cancelLabel
        Accessible.name: text
        onClicked: root.choose(-1)
        Keys.onReturnPressed: root.choose(-1)
        Keys.onEnterPressed: root.choose(-1)
        background: Rectangle {
            radius: 18
            color: Theme.card
            border.width: cancel.visualFocus ? 2 : 1
            border.color: cancel.visualFocus ? Theme.appPrimary : Theme.hairline
        }
        contentItem: Text {
            text: cancel.text
            font.pixelSize: Theme.choiceSize
            font.weight: Font.Bold
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            opacity: cancel.pressed ? 0.4 : 1
        }
    }
}
