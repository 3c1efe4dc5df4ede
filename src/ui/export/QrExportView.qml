import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Quillkey.Kit
import Quillkey.Export

// The QR export page: the current code's title over the page's description, a pager of codes
// (swipe or the buttons), "n / N", then "上一步" and "下一步" / "完成". Left and Right step through
// the codes; Enter is the primary button.
PageScaffold {
    id: root

    required property QrExportScreen controller

    title: root.controller.title
    focus: true
    // The arrow keys and Enter work as soon as the page is on top, without a click first.
    T.StackView.onActivated: root.forceActiveFocus()

    Keys.onLeftPressed: root.controller.showPrevious()
    Keys.onRightPressed: root.controller.showNext()
    Keys.onReturnPressed: root.controller.advance()
    Keys.onEnterPressed: root.controller.advance()

    Item {
        id: content

        // Room the pager needs around a code at its full size: card insets, subtitle, gap, box.
        readonly property real codeBox: 280 + 2 * 16
        readonly property real fullCardHeight: 18 + 20 + 20 + codeBox + 18
        readonly property real footerHeight: position.height + 12 + buttons.height
        // Stacked from top to bottom while the code fits at full size; on a short window the
        // intro card moves beside the pager so the code keeps its size.
        readonly property bool sideBySide: height < intro.height + 16 + fullCardHeight + 12 + footerHeight
                                           && width >= 640

        anchors.fill: parent
        anchors.leftMargin: Theme.pageInset
        anchors.rightMargin: Theme.pageInset
        anchors.topMargin: 12
        anchors.bottomMargin: 24

        IntroCard {
            id: intro
            objectName: "introCard"
            width: content.sideBySide ? Math.round((content.width - 16) * 0.4) : content.width
            title: root.controller.currentTitle
            text: root.controller.description
        }

        Item {
            id: pagerColumn
            x: content.sideBySide ? intro.width + 16 : 0
            y: content.sideBySide ? 0 : Math.ceil(intro.height) + 16
            width: content.width - x
            height: content.height - y

            Basic.SwipeView {
                id: pager
                objectName: "pager"
                // Spread to the window's edges, so a page slides in from the edge and the card's
                // shadow is not cut off.
                x: content.sideBySide ? -8 : -Theme.pageInset
                y: 0
                width: pagerColumn.width - x + Theme.pageInset
                height: content.sideBySide ? pagerColumn.height
                                           : Math.max(0, pagerColumn.height - content.footerHeight - 12)
                clip: true
                currentIndex: root.controller.current
                onCurrentIndexChanged: root.controller.current = currentIndex

                Repeater {
                    model: root.controller.items

                    Item {
                        id: page

                        required property int index
                        required property string subtitle
                        required property var symbol

                        width: pager.width
                        height: pager.height

                        PanelCard {
                            id: card
                            objectName: "codeCard" + page.index
                            x: -pager.x
                            // Whole pixels, so the code's modules stay sharp.
                            y: Math.round((page.height - height) / 2)
                            width: pagerColumn.width

                            Text {
                                width: parent.width
                                height: Math.ceil(implicitHeight)
                                text: page.subtitle
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: Theme.messageSize
                                color: Theme.secondary
                            }
                            Item { width: 1; height: 20 }
                            Rectangle {
                                // A window too short for the full size shrinks the code, never below 120.
                                readonly property real side: Math.max(120, Math.min(280,
                                    page.height - (content.fullCardHeight - content.codeBox) - 32 - 8))

                                objectName: "codeBox"
                                x: Math.round((parent.width - width) / 2)
                                width: side + 32
                                height: side + 32
                                radius: 24
                                color: "white"
                                border.color: Theme.hairline
                                border.width: 1

                                QrCodeView {
                                    objectName: "qrCode" + page.index
                                    x: 16
                                    y: 16
                                    width: parent.side
                                    height: parent.side
                                    symbol: page.symbol
                                }
                            }
                        }
                    }
                }
            }

        }

        // "n / N" and the two buttons: under the pager, or under the intro card when side by side.
        Item {
            id: footer
            x: 0
            y: content.height - height
            width: content.sideBySide ? intro.width : content.width
            height: content.footerHeight

            Text {
                id: position
                objectName: "position"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.controller.position
                font.pixelSize: Theme.messageSize
                font.weight: Font.Bold
                color: Theme.secondary
            }

            Row {
                id: buttons
                y: position.height + 12
                width: parent.width
                spacing: 12

                SecondaryButton {
                    objectName: "previousButton"
                    width: (buttons.width - buttons.spacing) / 2
                    text: root.controller.previousLabel
                    enabled: root.controller.canGoBack
                    focusPolicy: Qt.TabFocus
                    onClicked: root.controller.showPrevious()
                    // Enter presses the focused button, not the page's primary one.
                    Keys.onReturnPressed: root.controller.showPrevious()
                    Keys.onEnterPressed: root.controller.showPrevious()
                }
                PrimaryButton {
                    objectName: "primaryButton"
                    width: (buttons.width - buttons.spacing) / 2
                    text: root.controller.primaryLabel
                    focusPolicy: Qt.TabFocus
                    onClicked: root.controller.advance()
                }
            }
        }
    }
}
