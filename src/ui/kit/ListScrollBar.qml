import QtQuick
import Quillkey.Kit

// The thin scroll bar of ThinScrollBar for a list on the home screen, made of plain items (the home
// screen is built without the control templates, see Pressable): it shows while the list moves or
// the pointer is on it, then fades out; its handle can be dragged and a press beside it pages.
Item {
    id: root

    required property Flickable flickable

    readonly property real size: flickable.visibleArea.heightRatio
    readonly property real position: flickable.visibleArea.yPosition
    readonly property bool active: flickable.moving || hover.hovered || drag.pressed
    readonly property real minimumSize: 0.08
    readonly property real padding: 2

    parent: flickable
    anchors.top: parent.top
    anchors.bottom: parent.bottom
    anchors.right: parent.right
    width: 6 + 2 * padding
    visible: size < 1.0
    Accessible.ignored: true

    // The handle's length and place: at least the minimum size, within the track.
    readonly property real track: height - 2 * padding
    readonly property real handleSize: Math.max(minimumSize, Math.min(1, size))
    readonly property real handlePosition: Math.max(0, Math.min(1 - handleSize, position * (1 - handleSize) / Math.max(1e-6, 1 - size)))

    function scrollTo(fraction) {
        const range = flickable.contentHeight - flickable.height
        if (range <= 0)
            return
        const clamped = Math.max(0, Math.min(1, fraction))
        flickable.contentY = flickable.originY + clamped * range
    }

    HoverHandler {
        id: hover
    }

    Rectangle {
        id: handle
        x: root.padding
        y: root.padding + root.handlePosition * root.track
        width: 6
        height: root.handleSize * root.track
        radius: 3
        color: drag.pressed ? Qt.rgba(0, 0, 0, 0.45) : Qt.rgba(0, 0, 0, 0.28)
        opacity: root.active ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 400 } }
    }

    MouseArea {
        id: drag
        anchors.fill: parent
        preventStealing: true
        property real grabOffset: 0
        onPressed: (mouse) => {
            if (mouse.y >= handle.y && mouse.y <= handle.y + handle.height) {
                grabOffset = mouse.y - handle.y
            } else {
                // Beside the handle: one page towards the press.
                const page = root.flickable.height * (mouse.y < handle.y ? -1 : 1)
                const range = root.flickable.contentHeight - root.flickable.height
                root.scrollTo((root.flickable.contentY - root.flickable.originY + page) / range)
                grabOffset = -1
            }
        }
        onPositionChanged: (mouse) => {
            if (grabOffset < 0)
                return
            const free = root.track * (1 - root.handleSize)
            if (free > 0)
                root.scrollTo((mouse.y - grabOffset - root.padding) / free)
        }
    }
}
