import QtQuick
import QtQuick.Controls.Basic as Basic

// A thin scrollbar that shows while the list moves or the pointer is on it, then fades out.
Basic.ScrollBar {
    id: root

    policy: Basic.ScrollBar.AsNeeded
    minimumSize: 0.08
    padding: 2

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: root.pressed ? Qt.rgba(0, 0, 0, 0.45) : Qt.rgba(0, 0, 0, 0.28)
        opacity: root.policy === Basic.ScrollBar.AlwaysOn || (root.active && root.size < 1.0) ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 400 } }
    }
    background: Item {}
}
