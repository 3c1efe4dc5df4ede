import QtQuick
import Qt5Compat.GraphicalEffects

// A soft drop shadow under a rounded box; place it as a sibling below the box, filling it.
RectangularGlow {
    property real radius: 16
    property real offsetY: 4
    property real blur: 12
    property real strength: 10 / 255

    y: offsetY
    glowRadius: blur / 2
    spread: 0
    cornerRadius: radius + glowRadius
    color: Qt.rgba(0, 0, 0, strength)
}
