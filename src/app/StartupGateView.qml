import QtQuick
import Quillkey.Kit
import Quillkey.App
import Quillkey.Home

// The first screen: a spinner while the local data is read, the error view with "重试", the
// mandatory update screen while the service refuses this version, or home.
Item {
    id: root

    required property StartupGate controller

    PageBackground {
        anchors.fill: parent
    }

    ActivityIndicator {
        anchors.centerIn: parent
        waiting: root.controller.state === StartupGate.Loading
        showDelay: Theme.spinnerDelay
    }

    // Made only when the start failed: hidden texts would still be laid out, each size with a font
    // of its own, on every start.
    Loader {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        active: root.controller.state === StartupGate.Failed
        sourceComponent: Column {
            spacing: 18

            Text {
                width: parent.width
                text: root.controller.loadError
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: Theme.messageSize
                lineHeight: 1.45
                color: Theme.text
            }
            // Why: the lock held by another process, the secure store's own error, …
            Text {
                objectName: "loadErrorCause"
                width: parent.width
                visible: text.length > 0
                text: root.controller.loadErrorCause
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: Theme.explanationSize
                lineHeight: 1.4
                color: Theme.secondary
            }
            ButtonBase {
                id: retry
                objectName: "retryButton"
                anchors.horizontalCenter: parent.horizontalCenter
                implicitWidth: 160
                implicitHeight: 50
                text: "重试"
                onClicked: root.controller.retry()
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: retry.hovered ? Qt.darker(Theme.neutralFill, 1.04) : Theme.neutralFill
                    border.width: retry.visualFocus ? 2 : 0
                    border.color: Theme.appPrimary
                }
                Text {
                    anchors.fill: parent
                    text: retry.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.appPrimary
                    opacity: retry.pressed ? 0.4 : 1
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.controller.home !== null && root.controller.state === StartupGate.Ready
        sourceComponent: HomeView {
            controller: root.controller.home
        }
    }

    // Loaded by its address only when the service forces an update: the screen and its module cost
    // nothing on a start that never shows it.
    Loader {
        id: mandatoryUpdateLoader
        objectName: "mandatoryUpdateLoader"
        anchors.fill: parent
        readonly property bool due: root.controller.mandatoryUpdate !== null
                                    && root.controller.state === StartupGate.UpdateRequired
        focus: due
        onDueChanged: show()
        Component.onCompleted: show()

        function show() {
            if (!due)
                source = ""
            else if (status === Loader.Null)
                setSource("qrc:/qt/qml/Quillkey/CloudScreens/MandatoryUpdateView.qml",
                          { focus: true, controller: Qt.binding(() => root.controller.mandatoryUpdate) })
        }
    }
}
