import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T

// A page on the light gradient: a header row (leading slot, centred title, empty trailing slot)
// and the body below it. On a page that can go back, the leading slot holds the back control.
Item {
    id: root

    required property string title
    property Component leading: null
    default property alias body: bodyItem.data
    // False while the page must not be left (a request of its own is running).
    property bool backEnabled: true
    readonly property bool canGoBack: T.StackView.view !== null && T.StackView.index > 0

    function goBack() {
        if (root.canGoBack && root.backEnabled)
            root.T.StackView.view.pop()
    }

    Keys.onEscapePressed: goBack()

    PageBackground {
        anchors.fill: parent
    }

    Item {
        id: header
        x: 18
        y: 26
        width: parent.width - 36
        height: Math.max(36, titleText.implicitHeight)

        // The 112-wide leading slot; the control keeps its own size, at the slot's left edge.
        Item {
            width: 112
            height: parent.height
            Loader {
                id: leadingSlot
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: root.leading !== null ? root.leading : (root.canGoBack ? backControl : null)
            }
        }

        Text {
            id: titleText
            anchors.centerIn: parent
            width: Math.max(0, parent.width - 224)
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            font.pixelSize: Theme.pageTitleSize
            font.weight: Font.ExtraBold
            lineHeight: 1.2
            color: Theme.text
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
    }

    Item {
        id: bodyItem
        anchors.top: header.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    Component {
        id: backControl
        Basic.AbstractButton {
            id: back
            objectName: "backControl"
            implicitWidth: 36
            implicitHeight: 36
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            enabled: root.backEnabled
            Accessible.name: "返回"
            onClicked: root.goBack()
            background: Rectangle {
                radius: 10
                color: back.hovered ? Qt.rgba(0, 0, 0, 0.04) : "transparent"
                border.width: back.visualFocus ? 2 : 0
                border.color: Theme.appPrimary
            }
            contentItem: Item {
                opacity: back.pressed || !back.enabled ? 0.4 : 1
                Icon {
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    name: "chevron-back"
                    color: Theme.primary
                }
            }
        }
    }
}
