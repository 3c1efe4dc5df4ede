import QtQuick
import Quillkey.Kit

// Text whose digits all take the same width, so counting numbers do not jitter.
// With `maxWidth` set it shrinks as a whole to fit.
Item {
    id: root

    property string text
    property font font
    property color color: Theme.text
    property real letterSpacing: 0
    property real maxWidth: -1
    property int horizontalAlignment: Text.AlignLeft

    readonly property real digitWidth: Math.max(metrics.advanceWidth("0"), metrics.advanceWidth("1"),
        metrics.advanceWidth("2"), metrics.advanceWidth("3"), metrics.advanceWidth("4"),
        metrics.advanceWidth("5"), metrics.advanceWidth("6"), metrics.advanceWidth("7"),
        metrics.advanceWidth("8"), metrics.advanceWidth("9"))
    readonly property real naturalWidth: {
        let total = 0
        for (let i = 0; i < text.length; ++i)
            total += cellWidth(text.charAt(i))
        return total + Math.max(0, text.length - 1) * letterSpacing
    }
    readonly property real fit: maxWidth > 0 && naturalWidth > maxWidth ? maxWidth / naturalWidth : 1

    function cellWidth(character) {
        return character >= "0" && character <= "9" ? digitWidth : metrics.advanceWidth(character)
    }

    implicitWidth: naturalWidth * fit
    implicitHeight: metrics.height * fit
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    FontMetrics {
        id: metrics
        font: root.font
    }

    Row {
        id: row
        x: root.horizontalAlignment === Text.AlignHCenter ? (root.width - root.naturalWidth * root.fit) / 2
           : root.horizontalAlignment === Text.AlignRight ? root.width - root.naturalWidth * root.fit : 0
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.letterSpacing
        scale: root.fit
        transformOrigin: Item.Left

        Repeater {
            model: root.text.length
            Text {
                required property int index
                readonly property string character: root.text.charAt(index)
                width: root.cellWidth(character)
                horizontalAlignment: Text.AlignHCenter
                text: character
                font: root.font
                color: root.color
            }
        }
    }
}
