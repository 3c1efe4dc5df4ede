import QtQuick
import Quillkey.Kit

// The countdown of a time step: a ring that empties and the seconds left in its centre, drawn by
// the ring itself in the pass that redraws it every second.
ProgressRing {
    id: root

    required progress
    required property string secondsText
    required property bool urgent
    property string label

    implicitWidth: Theme.ringSize
    implicitHeight: Theme.ringSize
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label

    strokeWidth: Theme.ringStroke
    trackColor: Theme.ringTrack
    fillColor: root.urgent ? Theme.systemRed : Theme.cardTeal
    text: root.secondsText
    font.pixelSize: Theme.ringTextSize
    font.weight: Font.Bold
    textColor: root.urgent ? Theme.systemRed : Theme.text
}
