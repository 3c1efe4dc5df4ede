import QtQuick
import Quillkey.Kit

// A settings row that the keyboard reaches: while it reacts, Tab stops on it, Enter or Space
// activates it and a focus ring shows where the keyboard is.
SettingsRow {
    id: root

    activeFocusOnTab: tappable
    Accessible.focusable: tappable

    Keys.onPressed: (event) => {
        if (!root.tappable)
            return
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            root.tapped()
        }
    }

    FocusRing {
        objectName: "rowFocusRing"
        anchors.fill: parent
        visible: root.activeFocus && root.tappable
    }
}
