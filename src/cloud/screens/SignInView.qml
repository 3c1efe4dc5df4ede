import QtQuick
import QtQuick.Controls.Basic as Basic
import Quillkey.Kit
import Quillkey.CloudScreens

// "登录": brand, e-mail and password, the button and the ways to a new account or a reset.
PageScaffold {
    id: root

    required property SignInScreen controller

    title: "登录"
    backEnabled: root.controller.canLeave

    Basic.ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        Basic.ScrollBar.vertical: ThinScrollBar {}

        BrandedForm {
            width: scroller.availableWidth
            viewportHeight: scroller.height
            cardName: "signInCard"

            InputField {
                id: emailField
                objectName: "emailField"
                width: parent.width
                icon: "mail-outline"
                placeholderText: "邮箱地址"
                autocorrect: false
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: root.controller.email
                onTextEdited: root.controller.email = text
                focus: true
                KeyNavigation.tab: passwordField
                Accessible.name: "邮箱地址"
            }
            InputField {
                id: passwordField
                objectName: "passwordField"
                width: parent.width
                icon: "lock-closed-outline"
                placeholderText: "密码（至少 8 位）"
                obscure: true
                text: root.controller.password
                onTextEdited: root.controller.password = text
                onAccepted: root.controller.signIn()
                Accessible.name: "密码"
            }
            NoticeBanner {
                objectName: "errorBanner"
                width: parent.width
                visible: root.controller.hasError
                message: root.controller.error
                fill: Theme.warningFill
                tint: Theme.systemRed
                icon: "alert-circle"
            }
            Item { width: 1; height: 2 }
            PrimaryButton {
                objectName: "signInButton"
                width: parent.width
                text: "登录"
                busy: root.controller.busy
                onClicked: root.controller.signIn()
            }
            Item {
                width: parent.width
                height: Math.max(registerLink.implicitHeight, resetLink.implicitHeight)

                TextButton {
                    id: registerLink
                    objectName: "registerLink"
                    anchors.left: parent.left
                    text: "创建账号"
                    color: Theme.accent
                    enabled: root.controller.canLeave
                    opacity: enabled ? 1 : 0.5
                    onClicked: root.controller.openRegistration()
                }
                TextButton {
                    id: resetLink
                    objectName: "resetLink"
                    anchors.right: parent.right
                    text: "忘记密码？"
                    color: Theme.accent
                    enabled: root.controller.canLeave
                    opacity: enabled ? 1 : 0.5
                    onClicked: root.controller.openPasswordReset()
                }
            }
        }
    }
}
