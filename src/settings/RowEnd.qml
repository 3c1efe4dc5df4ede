import QtQuick
import Quillkey.Kit

// The end of a settings row: a chevron, the filled check mark of a signed-in account, or a small
// activity indicator while the row's flow runs.
Item {
    id: root

    property bool busy: false
    property bool checked: false

    implicitWidth: busy || checked ? 20 : 16
    implicitHeight: 20
    width: implicitWidth
    height: implicitHeight

    Icon {
        anchors.centerIn: parent
        visible: !root.busy && !root.checked
        width: 16
        height: 16
        name: "chevron-forward"
        color: Theme.secondary
    }
    Icon {
        objectName: "signedInMark"
        anchors.centerIn: parent
        visible: !root.busy && root.checked
        width: 20
        height: 20
        name: "checkmark-circle"
        color: Theme.accent
    }
    ActivityIndicator {
        objectName: "rowBusy"
        anchors.centerIn: parent
        visible: root.busy
        radius: 10
    }
}
