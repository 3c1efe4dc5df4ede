import QtQuick
import QtQuick.Controls.Basic as Basic
import Quillkey.Kit
import Quillkey.CloudScreens

// "验证邮箱": where the code went, how long it stays valid, the code field and the two buttons.
PageScaffold {
    id: root

    required property VerificationScreen controller

    title: "验证邮箱"
    backEnabled: root.controller.canLeave

    Basic.ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        Basic.ScrollBar.vertical: ThinScrollBar {}

        Item {
            width: scroller.availableWidth
            implicitHeight: card.implicitHeight + 12 + 32

            PanelCard {
                id: card
                objectName: "verificationCard"
                x: (parent.width - width) / 2
                y: 12
                width: Math.min(parent.width - 2 * Theme.pageInset, 480)
                spacing: 12

                Text {
                    width: parent.width
                    text: "输入邮件验证码"
                    font.pixelSize: Theme.dialogTitleSize
                    font.weight: Font.ExtraBold
                    color: Theme.text
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                }
                Text {
                    objectName: "emailText"
                    width: parent.width
                    text: root.controller.email
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.rowTitleSize
                    font.weight: Font.DemiBold
                    color: Theme.text
                    wrapMode: Text.WrapAnywhere
                }
                Text {
                    objectName: "statusText"
                    width: parent.width
                    text: root.controller.statusText
                    font.pixelSize: Theme.messageSize
                    lineHeight: 1.4
                    color: Theme.text
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    text: "请使用最新一封邮件中的验证码。未收到时请检查垃圾邮件，倒计时结束后可重新发送；返回注册页可修改邮箱。"
                    font.pixelSize: Theme.explanationSize
                    lineHeight: 1.4
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
                InputField {
                    id: codeField
                    objectName: "codeField"
                    width: parent.width
                    icon: "keypad-outline"
                    placeholderText: "六位验证码"
                    autocorrect: false
                    maximumLength: 6
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                    enabled: !root.controller.busy
                    text: root.controller.code
                    onTextEdited: root.controller.code = text
                    onAccepted: root.controller.verify()
                    focus: true
                    Accessible.name: "六位验证码"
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
                    visible: root.controller.showInfo
                    message: root.controller.info
                    fill: Theme.successFill
                    tint: Theme.successText
                    icon: "checkmark-circle"
                }
                Item { width: 1; height: 2 }
                PrimaryButton {
                    objectName: "verifyButton"
                    width: parent.width
                    text: root.controller.verifyLabel
                    busy: root.controller.verifyBusy
                    actionable: !root.controller.busy
                    onClicked: root.controller.verify()
                }
                SecondaryButton {
                    objectName: "resendButton"
                    width: parent.width
                    iconName: "paper-plane-outline"
                    text: root.controller.resendLabel
                    enabled: root.controller.canResend
                    onClicked: root.controller.resend()
                }
            }
        }
    }
}
