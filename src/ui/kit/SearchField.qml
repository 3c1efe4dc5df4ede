import QtQuick
import Quillkey.Kit

// The search field: a text field with a search icon and, while it is being edited, a clear button.
InputField {
    id: root

    icon: "search"
    rightPadding: clear.visible ? 14 + 18 + 8 : 14
    inputMethodHints: Qt.ImhNoPredictiveText

    Icon {
        id: clear
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        visible: root.activeFocus && root.text.length > 0
        name: "close-circle"
        color: Theme.placeholder
        Accessible.role: Accessible.Button
        Accessible.name: "清除"

        TapHandler {
            cursorShape: Qt.PointingHandCursor
            onTapped: {
                root.clear()
                root.textEdited()
            }
        }
    }
}
