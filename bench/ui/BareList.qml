import QtQuick
import QtQuick.Shapes

Window {
    id: win
    width: 1180
    height: 760
    visible: true
    color: "#f2f2f7"

    property int tick: 0
    Timer {
        interval: 1000
        running: true
        repeat: true
        onTriggered: win.tick++
    }

    ListView {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        model: rowCount
        delegate: Rectangle {
            required property int index
            width: ListView.view.width
            height: 78
            radius: 14
            color: "white"
            border.color: "#e5e5ea"
            readonly property real progress: 1 - ((tick + index) % 30) / 30

            Column {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                Text { text: "Issuer " + index; font.pixelSize: 15; font.bold: true }
                Text { text: "user" + index + "@example.com"; font.pixelSize: 13; color: "#8e8e93" }
            }
            Text {
                anchors.centerIn: parent
                text: String(100000 + (index * 7919 + Math.floor((tick + index) / 30) * 104729) % 900000)
                font.pixelSize: 28
                font.bold: true
            }
            Shape {
                width: 40
                height: 40
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                ShapePath {
                    strokeColor: "#0a9396"
                    strokeWidth: 4
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    PathAngleArc { centerX: 20; centerY: 20; radiusX: 18; radiusY: 18; startAngle: -90; sweepAngle: 360 * progress }
                }
            }
        }
    }
}
