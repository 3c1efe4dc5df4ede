import QtQuick
import QtQuick.Templates as T

// A thin scrollbar that shows while the list moves or the pointer is on it, then fades out.
T.ScrollBar {
    id: root

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    policy: T.ScrollBar.AsNeeded
    minimumSize: 0.08
    padding: 2

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: root.pressed ? Qt.rgba(0, 0, 0, 0.45) : Qt.rgba(0, 0, 0, 0.28)
        opacity: root.policy === T.ScrollBar.AlwaysOn || (root.active && root.size < 1.0) ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 400 } }
    }
    background: Item {}
}
