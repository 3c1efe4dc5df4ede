import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Quillkey.Kit
import Quillkey.Settings

// A backup password: a new one entered twice, or the password of a backup being restored.
PageScaffold {
    id: root

    required property BackupPasswordPage controller

    title: root.controller.title

    // The page is no focus scope, so its field's own focus does not reach the keyboard: the field
    // takes it once the page is shown (after the stack has given it to the page), so typing needs
    // no click or Tab first, also after a file dialog had the keyboard.
    T.StackView.onActivated: Qt.callLater(() => passwordField.forceActiveFocus())

    Basic.ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        Basic.ScrollBar.vertical: ThinScrollBar {}

        Item {
            id: page
            width: scroller.availableWidth
            implicitHeight: form.height + form.y + 32

            Column {
                id: form
                width: Math.min(page.width - 2 * Theme.pageInset, 560)
                x: (page.width - width) / 2
                y: 12
                spacing: 18

                IntroCard {
                    width: parent.width
                    title: root.controller.introTitle
                    text: root.controller.introText
                }

                PanelCard {
                    objectName: "backupPasswordCard"
                    width: parent.width
                    spacing: 12

                    InputField {
                        id: passwordField
                        objectName: "backupPasswordField"
                        width: parent.width
                        icon: "lock-closed-outline"
                        placeholderText: root.controller.newPassword ? "备份密码（至少 8 位）" : "备份密码"
                        obscure: true
                        autocorrect: false
                        text: root.controller.password
                        onTextEdited: root.controller.password = text
                        onAccepted: root.controller.newPassword ? repeatField.forceActiveFocus() : root.controller.confirm()
                        focus: true
                        KeyNavigation.tab: root.controller.newPassword ? repeatField : confirmButton
                        Accessible.name: "备份密码"
                    }
                    InputField {
                        id: repeatField
                        objectName: "backupRepeatField"
                        width: parent.width
                        visible: root.controller.newPassword
                        icon: "key-outline"
                        placeholderText: "再次输入备份密码"
                        obscure: true
                        autocorrect: false
                        text: root.controller.repeated
                        onTextEdited: root.controller.repeated = text
                        onAccepted: root.controller.confirm()
                        KeyNavigation.tab: confirmButton
                        Accessible.name: "再次输入备份密码"
                    }
                    NoticeBanner {
                        objectName: "backupPasswordError"
                        width: parent.width
                        visible: root.controller.hasError
                        message: root.controller.error
                        fill: Theme.warningFill
                        tint: Theme.systemRed
                        icon: "warning"
                    }
                    Item { width: 1; height: 2 }
                    PrimaryButton {
                        id: confirmButton
                        objectName: "backupPasswordButton"
                        width: parent.width
                        text: root.controller.actionText
                        busy: root.controller.busy
                        onClicked: root.controller.confirm()
                        Keys.onReturnPressed: root.controller.confirm()
                        Keys.onEnterPressed: root.controller.confirm()
                    }
                }
            }
        }
    }
}
