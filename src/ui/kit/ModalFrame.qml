import QtQuick
import Quillkey.Kit
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T

// A modal card over the dialog barrier, centred, at most 420 wide with 24 free on each side.
// A click on the barrier does not close it; Escape answers `escapeAnswer` when that is set.
Basic.Popup {
    id: root

    default property alias content: card.content
    property alias cardTopInset: card.topInset
    property alias cardLeftInset: card.leftInset
    property alias cardRightInset: card.rightInset
    property alias cardBottomInset: card.bottomInset
    property alias cardSpacing: card.spacing

    signal escapePressed()

    parent: T.Overlay.overlay
    // The application's font for the popup's controls: the window is a plain one, whose controls
    // would take the platform's font.
    font: Qt.application.font
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.NoAutoClose
    anchors.centerIn: parent
    width: parent ? Math.min(Theme.modalMaxWidth, parent.width - 2 * Theme.modalOuterInset) : Theme.modalMaxWidth
    padding: 0
    topPadding: 0
    bottomPadding: 0

    T.Overlay.modal: Rectangle {
        color: Theme.barrier
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
    }

    background: Item {}

    contentItem: FocusScope {
        implicitHeight: card.implicitHeight
        focus: true
        Keys.onEscapePressed: root.escapePressed()

        PanelCard {
            id: card
            width: parent.width
        }
    }
}
