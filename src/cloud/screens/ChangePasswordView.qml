import QtQuick
import QtQuick.Controls.Basic as Basic
import Quillkey.Kit
import Quillkey.CloudScreens

// "密码": the current and the new password of the signed-in account.
PageScaffold {
    id: root

    required property ChangePasswordScreen controller

    title: "密码"

    Basic.ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        Basic.ScrollBar.vertical: ThinScrollBar {}

        Item {
            id: page
            width: scroller.availableWidth
            implicitHeight: form.height + form.y + 32

            // The intro beside the form when the page is too short for both, so the button stays in view.
            readonly property real room: width - 2 * Theme.pageInset
            readonly property bool sideBySide: scroller.height < intro.implicitHeight + 18 + card.implicitHeight + 44
                                               && room >= 2 * 300 + 18
            readonly property real formWidth: Math.min(room, sideBySide ? 760 : 560)

            Grid {
                id: form
                x: (parent.width - width) / 2
                y: 12
                columns: page.sideBySide ? 2 : 1
                spacing: 18

                IntroCard {
                    id: intro
                    width: page.sideBySide ? Math.round((page.formWidth - 18) * 0.47) : page.formWidth
                    title: "更新你的账号凭据。"
                    text: "当你想提升同步和账号恢复的安全性时，可以更换密码。"
                }

                PanelCard {
                    id: card
                    objectName: "passwordCard"
                    width: page.sideBySide ? page.formWidth - 18 - intro.width : page.formWidth
                    spacing: 12

                    SectionHeader {
                        width: parent.width
                        title: "更新密码"
                        explanation: "新密码只作用于你的账号，不影响本地保险库条目。"
                    }
                    Item { width: 1; height: 2 }
                    InputField {
                        id: currentField
                        objectName: "currentPasswordField"
                        width: parent.width
                        icon: "lock-closed-outline"
                        placeholderText: "当前密码"
                        obscure: true
                        text: root.controller.currentPassword
                        onTextEdited: root.controller.currentPassword = text
                        focus: true
                        KeyNavigation.tab: newField
                        Accessible.name: "当前密码"
                    }
                    InputField {
                        id: newField
                        objectName: "newPasswordField"
                        width: parent.width
                        icon: "key-outline"
                        placeholderText: "新密码"
                        obscure: true
                        text: root.controller.newPassword
                        onTextEdited: root.controller.newPassword = text
                        onAccepted: root.controller.save()
                        Accessible.name: "新密码"
                    }
                    NoticeBanner {
                        objectName: "errorBanner"
                        width: parent.width
                        visible: root.controller.hasError
                        message: root.controller.error
                        fill: Theme.warningFill
                        tint: Theme.systemRed
                        icon: "warning"
                    }
                    Item { width: 1; height: 2 }
                    PrimaryButton {
                        objectName: "saveButton"
                        width: parent.width
                        text: "保存新密码"
                        busy: root.controller.busy
                        onClicked: root.controller.save()
                    }
                }
            }
        }
    }
}
