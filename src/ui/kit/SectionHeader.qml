import QtQuick
import Quillkey.Kit

// A section title with its explanation underneath.
Column {
    id: root

    required property string title
    property string explanation

    spacing: 4

    Text {
        width: root.width
        text: root.title
        font.pixelSize: Theme.sectionTitleSize
        font.weight: Font.Bold
        color: Theme.text
        wrapMode: Text.Wrap
    }
    Text {
        width: root.width
        visible: root.explanation.length > 0
        text: root.explanation
        font.pixelSize: Theme.explanationSize
        lineHeight: 1.4
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
}
