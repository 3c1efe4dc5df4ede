import QtQuick
import Qt5Compat.GraphicalEffects

// Layer effect that clips an item to a rounded rectangle.
OpacityMask {
    id: mask

    property real radius: 12

    maskSource: Rectangle {
        width: mask.width
        height: mask.height
        radius: mask.radius
        visible: false
    }
}
