import QtQuick
import QtQuick.Templates as T
import Quillkey.Kit

// A code card's more button; only while the card is hovered or focused, fading in and out. It is
// made the first time its card is hovered or focused, so the start needs neither it nor the
// templates of its tooltip.
ButtonBase {
    id: more

    required property Item card

    objectName: "moreButton"
    // Bound once made, so that the first showing fades in like every later one.
    property bool fadedIn: false
    Component.onCompleted: fadedIn = Qt.binding(() => card.moreShown)
    focusPolicy: Qt.NoFocus
    opacity: fadedIn ? 1 : 0
    visible: opacity > 0
    enabled: card.moreShown
    Behavior on opacity { NumberAnimation { duration: Theme.fadeDuration } }
    text: card.moreLabel
    Accessible.ignored: !visible
    T.ToolTip.visible: hovered
    T.ToolTip.text: card.moreLabel
    T.ToolTip.delay: 500
    onClicked: card.moreRequested()

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: more.hovered ? Theme.neutralFill : "transparent"
    }
    Icon {
        anchors.centerIn: parent
        width: 18
        height: 18
        name: "ellipsis-horizontal"
        color: Theme.secondary
    }
}
