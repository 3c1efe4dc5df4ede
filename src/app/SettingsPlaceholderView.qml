import QtQuick
import Quillkey.Kit
import Quillkey.App

// The settings page until the settings screen exists: the title and the version footer.
PageScaffold {
    id: root

    required property SettingsPlaceholder controller

    title: "设置"

    Text {
        objectName: "footer"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        text: root.controller.footer
        font.pixelSize: Theme.rowSubtitleSize
        color: Theme.secondary
    }
}
