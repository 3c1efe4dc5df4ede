import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T

// The platform's action sheet: a group with title, message and actions at the bottom of the window,
// and a separate cancel button below. A click beside it cancels.
Basic.Popup {
    id: root

    required property DialogRequest request

    function answerAndClose(index) {
        root.close()
        root.request.answer(index)
    }

    parent: T.Overlay.overlay
    // The application's font for the popup's controls: the window is a plain one, whose controls
    // would take the platform's font.
    font: Qt.application.font
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    width: parent ? Math.min(420, parent.width - 20) : 420
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 10 : 0
    padding: 0
    onClosed: {
        root.request.answer(-1) // only counts when nothing was chosen
        destroy()
        root.request.markClosed()
    }

    T.Overlay.modal: Rectangle { color: Theme.barrier }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
        NumberAnimation { property: "y"; from: root.parent ? root.parent.height : 0; duration: 220; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    background: Item {}

    contentItem: Column {
        spacing: 8

        Rectangle {
            width: parent.width
            height: group.implicitHeight
            objectName: "sheetGroup"
            radius: 14
            color: Theme.alertFill
            clip: true

            Column {
                id: group
                width: parent.width

                Column {
                    width: parent.width
                    visible: root.request.title.length > 0 || root.request.message.length > 0
                    topPadding: 14
                    bottomPadding: 14
                    spacing: 4
                    Text {
                        objectName: "sheetTitle"
                        x: 16
                        width: parent.width - 32
                        visible: text.length > 0
                        text: root.request.title
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: "#8A8A8E"
                        wrapMode: Text.Wrap
                    }
                    Text {
                        x: 16
                        width: parent.width - 32
                        visible: text.length > 0
                        text: root.request.message
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 13
                        color: "#8A8A8E"
                        wrapMode: Text.Wrap
                    }
                }

                Repeater {
                    model: root.request.options
                    Column {
                        id: actionColumn
                        required property var modelData
                        required property int index
                        width: parent.width
                        Rectangle {
                            width: parent.width
                            height: 0.5
                            color: Theme.separator
                        }
                        SheetButton {
                            objectName: "sheetAction" + actionColumn.index
                            width: parent.width
                            text: actionColumn.modelData.label
                            destructive: actionColumn.modelData.destructive === true
                            onClicked: root.answerAndClose(actionColumn.index)
                        }
                    }
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 56
            radius: 14
            color: "white"
            clip: true
            SheetButton {
                objectName: "sheetCancel"
                anchors.fill: parent
                text: root.request.cancelLabel
                bold: true
                onClicked: root.answerAndClose(-1)
            }
        }
    }

    component SheetButton: Basic.AbstractButton {
        id: button
        property bool destructive: false
        property bool bold: false
        implicitHeight: 56
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.name: text
        // Enter acts like Space, as on the platform's sheets.
        Keys.onReturnPressed: button.clicked()
        Keys.onEnterPressed: button.clicked()
        background: Rectangle {
            color: button.pressed ? Qt.rgba(0, 0, 0, 0.08) : (button.hovered ? Qt.rgba(0, 0, 0, 0.03) : "transparent")
            FocusRing {
                anchors.fill: parent
                anchors.margins: 3
                visible: button.visualFocus
            }
        }
        contentItem: Text {
            text: button.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 19
            font.weight: button.bold ? Font.DemiBold : Font.Normal
            color: button.destructive ? Theme.systemRed : Theme.systemBlue
        }
    }
}
