import QtQuick
import QtQuick.Controls.Basic as Basic
import Quillkey.Kit
import Quillkey.Home

// The manual entry page: issuer, account name and Base32 secret, then "添加账户".
PageScaffold {
    id: root

    required property ManualEntryPage controller

    title: "手动录入"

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
                objectName: "entryCard"
                x: Theme.pageInset
                y: 12
                width: parent.width - 2 * Theme.pageInset

                SectionHeader {
                    width: parent.width
                    title: "账户信息"
                    explanation: "发行方不是必填，但它会让后续列表更易读。"
                }
                Item { width: 1; height: 16 }
                InputField {
                    id: issuerField
                    objectName: "issuerField"
                    width: parent.width
                    icon: "business-outline"
                    placeholderText: "发行方，例如 Google 或 GitHub"
                    text: root.controller.issuer
                    onTextEdited: root.controller.issuer = text
                    focus: true
                    KeyNavigation.tab: nameField
                    Accessible.name: "发行方"
                }
                Item { width: 1; height: 12 }
                InputField {
                    id: nameField
                    objectName: "nameField"
                    width: parent.width
                    icon: "person-outline"
                    placeholderText: "账户名，例如 name@example.com"
                    text: root.controller.name
                    onTextEdited: root.controller.name = text
                    KeyNavigation.tab: secretField
                    Accessible.name: "账户名"
                }
                Item { width: 1; height: 12 }
                InputField {
                    id: secretField
                    objectName: "secretField"
                    width: parent.width
                    icon: "shield-checkmark-outline"
                    placeholderText: "Base32 密钥"
                    capitalizeAll: true
                    autocorrect: false
                    text: root.controller.secret
                    onTextEdited: root.controller.secret = text
                    onAccepted: root.controller.save()
                    Accessible.name: "Base32 密钥"
                }
                Item { width: 1; height: 14; visible: root.controller.hasError }
                NoticeBanner {
                    objectName: "errorBanner"
                    width: parent.width
                    visible: root.controller.hasError
                    message: root.controller.error
                    fill: Theme.warningFill
                    tint: Theme.systemRed
                    icon: "warning"
                }
                Item { width: 1; height: 18 }
                PrimaryButton {
                    objectName: "saveButton"
                    width: parent.width
                    text: "添加账户"
                    busy: root.controller.saving
                    actionable: root.controller.canSave
                    onClicked: root.controller.save()
                }
            }
        }
    }
}
