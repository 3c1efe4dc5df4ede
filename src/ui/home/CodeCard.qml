import QtQuick
import Quillkey.Kit
import Quillkey.Home

// One account on the home screen: who it is for, the current code, the countdown ring and the copy
// button. It computes nothing: every value comes from the list model once a second.
Pressable {
    id: root

    required property int index
    required property string issuer
    required property string name
    required property string parameters
    required property string displayCode
    required property real progress
    required property string secondsText
    required property bool urgent
    required property bool copied
    required property string copyLabel
    // Issuer, name, the code digit by digit, the seconds left and the copy label; its seconds move
    // only when the card takes focus or its code or mark changes, so it is not read out every second.
    required property string cardLabel
    property string moreLabel

    signal copyRequested()
    signal moreRequested()

    // Highlighted while focused from the keyboard. Focus that comes back when a dialog closes keeps
    // the highlight the card had; a click ends it.
    property bool keyboardFocus: false
    readonly property bool focusHighlighted: activeFocus && keyboardFocus
    function noteFocusReason() {
        if (!activeFocus)
            return
        if (focusReason === Qt.TabFocusReason || focusReason === Qt.BacktabFocusReason
                || focusReason === Qt.ShortcutFocusReason)
            keyboardFocus = true
        else if (focusReason === Qt.MouseFocusReason || focusReason === Qt.OtherFocusReason)
            keyboardFocus = false
    }
    onActiveFocusChanged: noteFocusReason()
    onFocusReasonChanged: noteFocusReason()
    readonly property bool moreShown: hovered || focusHighlighted
    onMoreShownChanged: if (moreShown && moreSlot.status === Loader.Null) moreSlot.make()
    readonly property real leftPadding: Theme.codeCardPadding
    readonly property real rightPadding: Theme.codeCardPadding
    readonly property real topPadding: 14
    readonly property real bottomPadding: 14
    readonly property real innerWidth: width - leftPadding - rightPadding
    readonly property bool wide: innerWidth >= Theme.codeCardWideWidth

    implicitHeight: Math.max(Theme.codeCardMinHeight, content.implicitHeight + topPadding + bottomPadding)

    // A named group, not one button: Qt Quick shows screen readers nothing inside a button, and the
    // copy and more buttons must be found in the card.
    Accessible.role: Accessible.Client
    Accessible.name: cardLabel
    Accessible.onPressAction: root.copyRequested()


    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            root.moreRequested()
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            root.copyRequested()
            event.accepted = true
        } else if (event.key === Qt.Key_Menu) {
            root.moreRequested()
            event.accepted = true
        }
    }

    Rectangle {
        anchors.fill: parent
        // Clicks on the card outside its buttons: primary copies, secondary and long press open more.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            cursorShape: Qt.PointingHandCursor
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton)
                    root.moreRequested()
                else
                    root.copyRequested()
            }
            onPressAndHold: (mouse) => {
                if (mouse.button === Qt.LeftButton)
                    root.moreRequested()
            }
        }
        radius: Theme.codeCardRadius
        color: root.hovered ? Theme.cardHover : Theme.cardFill
        border.width: root.focusHighlighted ? 1.5 : 1
        border.color: root.focusHighlighted ? Theme.cardTeal : Theme.cardBorder
        Behavior on color { ColorAnimation { duration: Theme.highlightDuration } }
        Behavior on border.color { ColorAnimation { duration: Theme.highlightDuration } }
    }

    Item {
        id: content
        x: root.leftPadding
        y: root.topPadding
        width: root.innerWidth
        height: root.height - root.topPadding - root.bottomPadding
        // One set of items, placed in one row from 490 px of inner width (texts and code side by
        // side, then ring and copy) and in two rows below that (the texts, then code, ring and copy).
        readonly property real gap: Theme.codeCardGap
        readonly property real share: (width - ring.width - copy.width - 3 * gap) / 2
        readonly property real lowerHeight: Math.max(code.implicitHeight, ring.height, copy.height)
        readonly property real stackedHeight: account.implicitHeight + 8 + lowerHeight
        readonly property real stackedTop: (height - stackedHeight) / 2
        // Vertical centre of the code, ring and copy button.
        readonly property real controlsCentre: root.wide ? height / 2 : stackedTop + account.implicitHeight + 8 + lowerHeight / 2
        implicitHeight: root.wide ? Math.max(account.implicitHeight, lowerHeight) : stackedHeight

        AccountText {
            id: account
            x: 0
            y: root.wide ? (content.height - height) / 2 : content.stackedTop
            width: root.wide ? content.share : content.width - 36
        }
        CodeText {
            id: code
            x: root.wide ? content.share + content.gap : 0
            y: content.controlsCentre - height / 2
            width: root.wide ? content.share : content.width - ring.width - copy.width - 2 * content.gap
        }
        CountdownRing {
            id: ring
            x: code.x + code.width + content.gap
            y: content.controlsCentre - height / 2
            progress: root.progress
            secondsText: root.secondsText
            urgent: root.urgent
            // The card's name says the seconds; a ring named anew every second would be read out.
            Accessible.ignored: true
        }
        CopyButton {
            id: copy
            x: ring.x + ring.width + content.gap
            y: content.controlsCentre - height / 2
        }

        // For screen readers while the more button is hidden: "更多操作" stays one press away. It
        // draws nothing and takes no pointer or focus.
        Item {
            anchors.fill: moreSlot
            visible: !moreSlot.shown
            Accessible.ignored: moreSlot.shown
            Accessible.role: Accessible.Button
            Accessible.name: root.moreLabel
            Accessible.onPressAction: root.moreRequested()
        }

        // The more button, top trailing; only while hovered or focused. Made the first time the card
        // is pointed at or focused, then kept: most cards of a long list never are.
        Loader {
            id: moreSlot
            readonly property bool shown: item !== null && item.visible
            anchors.right: parent.right
            anchors.rightMargin: -8
            anchors.top: parent.top
            anchors.topMargin: -10
            width: 28
            height: 24
            // Its own file: its tooltip needs the control templates, loaded on the first hover.
            function make() {
                setSource("MoreButton.qml", { card: root })
            }
        }
    }

    component AccountText: Column {
        spacing: 2
        Text {
            width: parent.width
            text: root.issuer
            font.pixelSize: Theme.cardIssuerSize
            font.weight: Font.Bold
            color: Theme.text
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: root.name
            font.pixelSize: Theme.cardNameSize
            color: Theme.secondary
            elide: Text.ElideRight
        }
        // Only for accounts off the usual parameters: an empty text would still lay itself out in a
        // type size of its own.
        Loader {
            width: parent.width
            active: root.parameters.length > 0
            visible: active
            sourceComponent: Text {
                text: root.parameters
                font.pixelSize: Theme.cardParametersSize
                color: Theme.secondary
                elide: Text.ElideRight
            }
        }
    }

    component CodeText: TabularText {
        text: root.displayCode
        maxWidth: width
        font.pixelSize: Theme.codeSize
        font.weight: Font.Bold
        font.letterSpacing: Theme.codeLetterSpacing
        color: Theme.text
    }

    component CopyButton: ButtonBase {
        id: copyButton
        objectName: "copyButton"
        implicitWidth: Math.max(copyRow.implicitWidth + 24, Theme.copyButtonWidth)
        implicitHeight: 34
        focusPolicy: Qt.NoFocus
        text: root.copyLabel
        onClicked: root.copyRequested()
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: root.copied ? Theme.successFill : (copyButton.hovered ? Qt.darker(Theme.neutralFill, 1.04) : Theme.neutralFill)
            Behavior on color { ColorAnimation { duration: Theme.highlightDuration } }
        }
        Row {
            id: copyRow
            anchors.centerIn: parent
            opacity: copyButton.pressed ? 0.5 : 1
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                name: root.copied ? "checkmark" : "document-outline"
                color: root.copied ? Theme.accent : Theme.primary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.copyLabel
                font.pixelSize: Theme.copyLabelSize
                font.weight: Font.DemiBold
                color: root.copied ? Theme.accent : Theme.primary
            }
        }
    }
}
