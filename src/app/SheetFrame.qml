import QtQuick
import QtQuick.Templates as T
import Quillkey.Kit
import Quillkey.App

// A modal sheet over the window: the view of a presented controller, centred, on a dimmed barrier.
// The window destroys it once it has closed.
T.Popup {
    id: sheet

    required property url view
    required property QtObject controller

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.NoAutoClose
    anchors.centerIn: parent
    width: parent ? Math.min(Theme.modalMaxWidth, parent.width - 2 * Theme.modalOuterInset) : Theme.modalMaxWidth
    implicitHeight: contentHeight + topPadding + bottomPadding
    padding: 0
    // The application's font for the sheet's controls (see PageStackView).
    font: Qt.application.font
    background: Item {}
    T.Overlay.modal: Rectangle { color: Theme.barrier }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
    }
    contentItem: Loader {
        id: loader
        focus: true
        Component.onCompleted: setSource(sheet.view, { controller: sheet.controller })
        onLoaded: AppContext.navigator.attach(sheet.controller, loader)
    }
}
