import QtQuick
import Quillkey.Kit

// The keyboard focus mark of a control: an outline in the primary colour inside its bounds.
Rectangle {
    objectName: "focusRing"
    radius: 10
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.appPrimary
}
