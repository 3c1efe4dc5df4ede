import QtQuick
import Quillkey.Kit

// A square dark button holding one white icon; while busy it shows an activity indicator instead.
ButtonBase {
    id: root

    property string iconName
    property bool busy: false

    implicitWidth: 44
    implicitHeight: 44
    enabled: !busy

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: root.busy ? Theme.quaternaryFill : (root.hovered ? Qt.lighter(Theme.primary, 1.35) : Theme.primary)
        opacity: root.pressed ? 0.4 : 1
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.appPrimary
        Behavior on color { ColorAnimation { duration: Theme.highlightDuration } }
    }

    Icon {
        anchors.centerIn: parent
        visible: !root.busy
        width: 22
        height: 22
        name: root.iconName
        color: "white"
    }
    ActivityIndicator {
        anchors.centerIn: parent
        visible: root.busy
        radius: 10
    }
}
