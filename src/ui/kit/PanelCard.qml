import QtQuick
import Quillkey.Kit

// White card with a hairline border and a soft shadow; children are laid out in a column.
Item {
    id: root

    default property alias content: column.data
    property real insets: 18
    property real topInset: insets
    property real leftInset: insets
    property real rightInset: insets
    property real bottomInset: insets
    property alias spacing: column.spacing

    implicitWidth: column.implicitWidth + leftInset + rightInset
    implicitHeight: column.implicitHeight + topInset + bottomInset

    Shadow {
        anchors.fill: parent
        radius: 16
        offsetY: 4
        blur: 12
        strength: 10 / 255
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.card
        border.color: Theme.hairline
        border.width: 1
    }

    Column {
        id: column
        x: root.leftInset
        y: root.topInset
        width: root.width - root.leftInset - root.rightInset
    }
}
