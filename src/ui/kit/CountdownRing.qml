import QtQuick
import Quillkey.Kit

// The countdown of a time step: a ring that empties and the seconds left in its centre.
Item {
    id: root

    required property real progress
    required property string secondsText
    required property bool urgent
    property string label

    implicitWidth: Theme.ringSize
    implicitHeight: Theme.ringSize
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label

    ProgressRing {
        anchors.fill: parent
        progress: root.progress
        strokeWidth: Theme.ringStroke
        trackColor: Theme.ringTrack
        fillColor: root.urgent ? Theme.systemRed : Theme.cardTeal
    }

    TabularText {
        anchors.centerIn: parent
        // The ring's label already says the seconds.
        Accessible.ignored: true
        text: root.secondsText
        font.pixelSize: Theme.ringTextSize
        font.weight: Font.Bold
        color: root.urgent ? Theme.systemRed : Theme.text
    }
}
