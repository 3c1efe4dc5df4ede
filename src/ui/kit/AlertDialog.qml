import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T

// The platform's standard alert: a small centred box with title, message and one or two actions
// side by side. An alert answers 0 ("确定"); a question answers 1 (confirm) or -1 (cancel).
// A click beside it does not close it.
Basic.Popup {
    id: root

    required property DialogRequest request
    readonly property bool question: request.kind === DialogRequest.Confirm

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
    closePolicy: T.Popup.NoAutoClose
    anchors.centerIn: parent
    width: 280
    padding: 0
    onClosed: {
        destroy()
        root.request.markClosed()
    }

    T.Overlay.modal: Rectangle { color: Theme.barrier }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
        NumberAnimation { property: "scale"; from: 1.08; to: 1; duration: 180; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
    }

    background: Rectangle {
        objectName: "alertBackground"
        radius: 14
        color: Theme.alertFill
    }

    contentItem: FocusScope {
        implicitHeight: texts.implicitHeight + 40 + 0.5 + 44
        focus: true
        Keys.onEscapePressed: root.answerAndClose(root.question ? -1 : 0)
        Keys.onReturnPressed: root.answerAndClose(root.question ? 1 : 0)
        Keys.onEnterPressed: root.answerAndClose(root.question ? 1 : 0)

        Column {
            id: texts
            x: 16
            y: 20
            width: parent.width - 32
            spacing: 4

            Text {
                width: parent.width
                text: root.request.title
                textFormat: Text.PlainText
                visible: text.length > 0
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: "black"
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }
            Text {
                objectName: "alertMessage"
                width: parent.width
                text: root.request.message
                textFormat: Text.PlainText
                visible: text.length > 0
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
                lineHeight: 1.3
                color: "black"
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            id: rule
            y: texts.y + texts.implicitHeight + 20
            width: parent.width
            height: 0.5
            color: Theme.separator
        }

        Row {
            y: rule.y + rule.height
            width: parent.width
            height: 44

            AlertAction {
                objectName: root.question ? "cancelAction" : "okAction"
                width: root.question ? (parent.width - 0.5) / 2 : parent.width
                text: root.question ? root.request.cancelLabel : root.request.confirmLabel
                bold: root.question
                onClicked: root.answerAndClose(root.question ? -1 : 0)
            }
            Rectangle {
                visible: root.question
                width: 0.5
                height: parent.height
                color: Theme.separator
            }
            AlertAction {
                objectName: "confirmAction"
                visible: root.question
                width: (parent.width - 0.5) / 2
                text: root.request.confirmLabel
                destructive: root.request.destructive
                onClicked: root.answerAndClose(1)
            }
        }
    }

    component AlertAction: Basic.AbstractButton {
        id: action
        property bool bold: false
        property bool destructive: false
        height: parent.height
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.name: text
        // Enter on a focused action chooses that action, not the default one.
        Keys.onReturnPressed: action.clicked()
        Keys.onEnterPressed: action.clicked()
        background: Rectangle {
            color: action.pressed ? Qt.rgba(0, 0, 0, 0.08) : (action.hovered ? Qt.rgba(0, 0, 0, 0.03) : "transparent")
            radius: 0
            FocusRing {
                anchors.fill: parent
                anchors.margins: 3
                visible: action.visualFocus
            }
        }
        contentItem: Text {
            text: action.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 17
            font.weight: action.bold ? Font.DemiBold : Font.Normal
            color: action.destructive ? Theme.systemRed : Theme.systemBlue
        }
    }
}
