import QtQuick
import Quillkey.Kit

// The platform's spinning activity indicator: twelve fading spokes around a centre.
Item {
    id: root

    property real radius: 10
    property color color: Theme.secondary
    property bool running: visible
    // For a wait that is usually short: shown only once it has lasted this long (ms), so a quick
    // load paints no spinner at all. Set `waiting` instead of `visible` to use it.
    property int showDelay: 0
    property bool waiting: true

    visible: waiting && (showDelay <= 0 || delay.elapsed)
    onWaitingChanged: if (!waiting) delay.elapsed = false

    Timer {
        id: delay
        property bool elapsed: false
        interval: root.showDelay
        running: root.waiting && root.showDelay > 0 && !elapsed
        onTriggered: elapsed = true
    }

    implicitWidth: radius * 2
    implicitHeight: radius * 2

    // The spokes exist only while shown: most indicators (a button's, a quick load's) never are.
    Loader {
        anchors.centerIn: parent
        active: root.visible
        sourceComponent: Item {
            id: spokes
            width: root.radius * 2
            height: root.radius * 2

            Repeater {
                model: 12
                Rectangle {
                    required property int index
                    x: spokes.width / 2 - width / 2
                    y: 0
                    width: Math.max(1.5, root.radius * 0.2)
                    height: root.radius * 0.55
                    radius: width / 2
                    color: root.color
                    opacity: 0.25 + 0.75 * ((12 - index) % 12) / 12
                    transform: Rotation {
                        origin.x: width / 2
                        origin.y: spokes.height / 2
                        angle: index * 30
                    }
                }
            }

            RotationAnimator on rotation {
                running: root.running
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
    }
}
