import QtQuick
import QtQuick.Controls.Basic as Basic
import Quillkey.Kit
import Quillkey.CloudScreens

// "找回密码": e-mail, the code from the mail and the new password; a code is sent on request.
PageScaffold {
    id: root

    required property PasswordResetScreen controller

    title: "找回密码"

    Basic.ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        Basic.ScrollBar.vertical: ThinScrollBar {}

        BrandedForm {
            width: scroller.availableWidth
            viewportHeight: scroller.height
            cardName: "resetCard"

            InputField {
                id: emailField
                objectName: "emailField"
                width: parent.width
                icon: "mail-outline"
                placeholderText: "邮箱地址"
                autocorrect: false
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                enabled: !root.controller.busy
                text: root.controller.email
                onTextEdited: root.controller.email = text
                focus: true
                KeyNavigation.tab: codeField
                Accessible.name: "邮箱地址"
            }
            InputField {
                id: codeField
                objectName: "codeField"
                width: parent.width
                icon: "keypad-outline"
                placeholderText: "验证码"
                autocorrect: false
                maximumLength: 6
                inputMethodHints: Qt.ImhDigitsOnly
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                text: root.controller.code
                onTextEdited: root.controller.code = text
                KeyNavigation.tab: passwordField
                Accessible.name: "验证码"
            }
            Text {
                width: parent.width
                text: "验证码自发送起 15 分钟内有效，每次发送需间隔 60 秒。"
                font.pixelSize: Theme.explanationSize
                lineHeight: 1.4
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            InputField {
                id: passwordField
                objectName: "newPasswordField"
                width: parent.width
                icon: "key-outline"
                placeholderText: "新密码（至少 8 位）"
                obscure: true
                text: root.controller.newPassword
                onTextEdited: root.controller.newPassword = text
                onAccepted: root.controller.resetPassword()
                Accessible.name: "新密码"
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
            NoticeBanner {
                objectName: "infoBanner"
                width: parent.width
                visible: root.controller.hasInfo
                message: root.controller.info
                fill: Theme.successFill
                tint: Theme.successText
                icon: "checkmark-circle"
            }
            Item { width: 1; height: 2 }
            SecondaryButton {
                objectName: "sendButton"
                width: parent.width
                iconName: "paper-plane-outline"
                text: root.controller.sendLabel
                enabled: root.controller.canSend
                onClicked: root.controller.sendCode()
            }
            PrimaryButton {
                objectName: "resetButton"
                width: parent.width
                text: "重置密码"
                busy: root.controller.resetBusy
                actionable: !root.controller.busy
                onClicked: root.controller.resetPassword()
            }
        }
    }
}
