import QtQuick
import Quillkey.Kit
import Quillkey.Settings
import QtQuick.Controls.Basic as Basic

// The sync status under the cloud sync switch: mark and title, the explanation, what waits, the
// last complete sync, the retry hint and the one action. Everything comes from the model.
Rectangle {
    id: root

    required property SyncStatus status

    objectName: "cloud-sync-status"
    implicitHeight: column.implicitHeight + 32
    radius: 14
    color: root.status.warning ? Theme.warningFill : Theme.neutralFill

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32

        Item {
            width: parent.width
            height: Math.max(20, titleText.implicitHeight)

            Item {
                id: mark
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter

                ActivityIndicator {
                    objectName: "syncSpinner"
                    anchors.centerIn: parent
                    visible: root.status.mark === SyncStatus.Spinner
                    radius: 10
                }
                Icon {
                    objectName: "syncCloud"
                    anchors.centerIn: parent
                    visible: root.status.mark === SyncStatus.Cloud
                    width: 19
                    height: 19
                    name: "cloud-outline"
                    color: Theme.accent
                }
                Icon {
                    objectName: "syncWarning"
                    anchors.centerIn: parent
                    visible: root.status.mark === SyncStatus.Warning
                    width: 19
                    height: 19
                    name: "warning-outline"
                    color: Theme.systemOrange
                }
            }
            Text {
                id: titleText
                objectName: "syncTitle"
                anchors.left: mark.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: root.status.title
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.text
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }
        }

        Item { width: 1; height: 8 }
        Text {
            objectName: "syncExplanation"
            width: parent.width
            text: root.status.explanation
            textFormat: Text.PlainText
            font.pixelSize: 12
            lineHeight: 1.5
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 4; visible: pendingText.visible }
        Text {
            id: pendingText
            objectName: "syncPending"
            width: parent.width
            visible: text.length > 0
            text: root.status.pendingLine
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 4 }
        Text {
            objectName: "syncLast"
            width: parent.width
            text: root.status.lastSyncLine
            textFormat: Text.PlainText
            font.pixelSize: 12
            lineHeight: 1.5
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 4; visible: hintText.visible }
        Text {
            id: hintText
            objectName: "syncHint"
            width: parent.width
            visible: text.length > 0
            text: root.status.retryHint
            textFormat: Text.PlainText
            font.pixelSize: 12
            lineHeight: 1.5
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 10 }

        Basic.AbstractButton {
            id: button
            objectName: "syncButton"
            width: parent.width
            enabled: root.status.buttonEnabled
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            leftPadding: 16
            rightPadding: 16
            topPadding: 10
            bottomPadding: 10
            text: root.status.buttonLabel
            Accessible.name: text
            onClicked: root.status.activate()
            Keys.onReturnPressed: button.clicked()
            Keys.onEnterPressed: button.clicked()

            background: Rectangle {
                radius: 10
                color: button.enabled ? Theme.card : Theme.quaternaryFill
                FocusRing {
                    anchors.fill: parent
                    visible: button.visualFocus
                }
            }
            contentItem: Text {
                text: button.text
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 14
                color: Theme.accent
                opacity: button.pressed ? 0.4 : (button.enabled ? 1 : 0.6)
            }
        }
    }
}
