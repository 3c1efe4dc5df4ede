import QtQuick
import QtQuick.Controls.Basic as Basic
import Quillkey.Kit
import Quillkey.CloudScreens

// "注册": e-mail, password and its confirmation, then "注册并登录".
PageScaffold {
    id: root

    required property RegistrationScreen controller

    title: "注册"

    Basic.ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        Basic.ScrollBar.vertical: ThinScrollBar {}

        BrandedForm {
            width: scroller.availableWidth
            viewportHeight: scroller.height
            cardName: "registrationCard"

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
                KeyNavigation.tab: confirmationField
                Accessible.name: "密码"
            }
            InputField {
                id: confirmationField
                objectName: "confirmationField"
                width: parent.width
                icon: "shield-checkmark-outline"
                placeholderText: "确认密码"
                obscure: true
                text: root.controller.confirmation
                onTextEdited: root.controller.confirmation = text
                onAccepted: root.controller.registerAccount()
                Accessible.name: "确认密码"
            }
            Text {
                width: parent.width
                text: "注册后需验证邮箱，才能登录并开启云同步。"
                font.pixelSize: Theme.explanationSize
                lineHeight: 1.4
                color: Theme.secondary
                wrapMode: Text.Wrap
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
                objectName: "registerButton"
                width: parent.width
                text: "注册并登录"
                busy: root.controller.busy
                onClicked: root.controller.registerAccount()
            }
        }
    }
}
