import QtQuick
import Quillkey.Kit

// A soft drop shadow under a rounded box; place it as a sibling below the box, filling it.
Item {
    id: root

    property real radius: 16
    property real offsetY: 4
    property real blur: 12
    property real strength: 10 / 255

    SoftShadowPainter {
        x: -root.blur
        y: root.offsetY - root.blur
        width: root.width + 2 * root.blur
        height: root.height + 2 * root.blur
        radius: root.radius
        blur: root.blur
        color: Qt.rgba(0, 0, 0, root.strength)
    }
}
