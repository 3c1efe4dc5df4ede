import QtQuick
import Quillkey.Kit

// The page fill: a light vertical gradient over the page colour.
Rectangle {
    color: Theme.pageFill
    gradient: Gradient {
        GradientStop { position: 0.0; color: Theme.pageTop }
        GradientStop { position: 1.0; color: Theme.pageFill }
    }
}
