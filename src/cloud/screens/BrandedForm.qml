import QtQuick
import Quillkey.Kit

// The brand above the form's card; beside it when the page is too short for both, so a form keeps
// its buttons in view at the smallest window.
Item {
    id: root

    // The height the page shows at once.
    required property real viewportHeight
    default property alias content: card.content
    property alias cardName: card.objectName

    readonly property real cardWidth: Math.min(width - 2 * Theme.pageInset, 440)
    readonly property bool sideBySide: viewportHeight < brand.implicitHeight + 24 + card.implicitHeight + 44
                                       && width - 2 * Theme.pageInset >= cardWidth + 40 + brand.implicitWidth

    implicitHeight: grid.height + grid.y + 32

    Grid {
        id: grid
        x: (root.width - width) / 2
        y: root.sideBySide ? Math.max(12, (root.viewportHeight - height - 32) / 2) : 12
        columns: root.sideBySide ? 2 : 1
        columnSpacing: 40
        rowSpacing: 24
        horizontalItemAlignment: Grid.AlignHCenter
        verticalItemAlignment: Grid.AlignVCenter

        BrandHeader {
            id: brand
        }
        PanelCard {
            id: card
            width: root.cardWidth
            spacing: 12
        }
    }
}
