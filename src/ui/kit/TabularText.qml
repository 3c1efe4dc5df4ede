import QtQuick
import Quillkey.Kit
import "digit_metrics.js" as DigitMetrics

// Text whose digits all take the same width, so counting numbers do not jitter. Letter spacing
// comes with the font (font.letterSpacing) and goes between characters only.
// With `maxWidth` set it shrinks as a whole to fit.
Item {
    id: root

    property string text
    property font font
    property color color: Theme.text
    property real maxWidth: -1
    property int horizontalAlignment: Text.AlignLeft

    // Advances as the font lays them out, letter spacing included. Reading metrics.font makes the
    // bindings follow a change of the font (advanceWidth() alone is no dependency).
    readonly property var digitAdvances: {
        void metrics.font
        return DigitMetrics.digitAdvances(metrics, root.font)
    }
    readonly property real digitWidth: Math.max(...digitAdvances)
    // Most UI fonts draw tabular digits already: then one Text lays out the line exactly as cells
    // would, and a change of a digit re-shapes one short line instead of a row of items.
    readonly property bool uniformDigits: Math.min(...digitAdvances) === digitWidth
    readonly property real naturalWidth: {
        void metrics.font
        let total = 0
        for (let i = 0; i < text.length; ++i)
            total += cellWidth(text.charAt(i))
        return Math.max(0, total - (text.length > 0 ? font.letterSpacing : 0))
    }
    readonly property real fit: maxWidth > 0 && naturalWidth > maxWidth ? maxWidth / naturalWidth : 1
    readonly property real textX: horizontalAlignment === Text.AlignHCenter ? (width - naturalWidth * fit) / 2
        : horizontalAlignment === Text.AlignRight ? width - naturalWidth * fit : 0

    function cellWidth(character) {
        return character >= "0" && character <= "9" ? digitWidth : metrics.advanceWidth(character)
    }

    implicitWidth: naturalWidth * fit
    implicitHeight: metrics.height * fit
    Accessible.role: Accessible.StaticText
    // An ignored text (a number its parent already names) sends no name change at each change.
    Accessible.name: Accessible.ignored ? "" : text

    FontMetrics {
        id: metrics
        font: root.font
    }

    Text {
        x: root.textX
        anchors.verticalCenter: parent.verticalCenter
        visible: root.uniformDigits
        scale: root.fit
        transformOrigin: Item.Left
        text: root.uniformDigits ? root.text : ""
        textFormat: Text.PlainText
        font: root.font
        color: root.color
    }

    // Fonts with proportional digits: one cell per character, digits centred in equal cells.
    Loader {
        x: root.textX
        anchors.verticalCenter: parent.verticalCenter
        active: !root.uniformDigits
        sourceComponent: Row {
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
                    textFormat: Text.PlainText
                    font: root.font
                    color: root.color
                }
            }
        }
    }
}
