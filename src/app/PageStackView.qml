import QtQuick
import QtQuick.Templates as T

// The moving page stack of PageStack, made at the first push: pages slide in from the side and
// fade, a page popped slides back out.
T.StackView {
    id: stack

    anchors.fill: parent
    focus: true
    // The application's font (family list, size, hinting) for the controls of every page: a plain
    // window hands its controls the platform's font instead.
    font: Qt.application.font

    pushEnter: Transition {
        NumberAnimation { property: "x"; from: stack.width * 0.25; to: 0; duration: 220; easing.type: Easing.OutCubic }
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180 }
    }
    pushExit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0.6; duration: 220 }
    }
    popEnter: Transition {
        NumberAnimation { property: "opacity"; from: 0.6; to: 1; duration: 220 }
    }
    popExit: Transition {
        NumberAnimation { property: "x"; from: 0; to: stack.width * 0.25; duration: 200; easing.type: Easing.InCubic }
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 }
    }
}
