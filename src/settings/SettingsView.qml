import QtQuick
import QtQuick.Controls.Basic as Basic
import Quillkey.Kit
import Quillkey.Settings

// The settings page: account, data migration, automatic backups, preferences with the cloud sync
// switch and its status card, the update check, the busy banner, sign-out and the version.
PageScaffold {
    id: root

    required property SettingsScreen controller

    title: "设置"

    // Keeps the item that has the keyboard focus inside the visible part of the list.
    function reveal(item) {
        if (!item || !flick.contentItem || !root.isAncestorOf(item))
            return
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        const bottom = top + item.height
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top - 12)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height + 12)
    }

    function isAncestorOf(item) {
        for (let node = item; node; node = node.parent) {
            if (node === flick)
                return true
        }
        return false
    }

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { root.reveal(root.Window.activeFocusItem) }
    }

    Flickable {
        id: flick
        objectName: "settingsList"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 12 + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Basic.ScrollBar.vertical: ThinScrollBar {}

        // On a wide window the column keeps a readable width in the middle.
        Column {
            id: column
            width: Math.min(flick.width - 36, 760)
            x: (flick.width - width) / 2
            y: 12

            PanelCard {
                width: parent.width
                SectionHeader {
                    width: parent.width
                    title: "账号"
                    explanation: "让登录、恢复和同步状态始终清晰可见。"
                }
                Item { width: 1; height: 10 }
                FocusableRow {
                    objectName: "accountRow"
                    width: parent.width
                    icon: "mail-outline"
                    title: root.controller.accountTitle
                    subtitle: root.controller.accountSubtitle
                    tappable: !root.controller.signedIn && root.controller.canChangeAccount
                    onTapped: root.controller.openAccount()
                    trailing: RowEnd { checked: root.controller.signedIn }
                }
                FocusableRow {
                    objectName: "passwordRow"
                    width: parent.width
                    icon: "lock-closed-outline"
                    title: "修改密码"
                    subtitle: root.controller.passwordSubtitle
                    tappable: root.controller.canChangeAccount
                    onTapped: root.controller.changePassword()
                    trailing: RowEnd {}
                }
            }

            Item { width: 1; height: 16 }

            PanelCard {
                width: parent.width
                SectionHeader {
                    width: parent.width
                    title: "数据迁移"
                    explanation: "从其他验证器导入，或按目标应用格式导出你的保险库。"
                }
                Item { width: 1; height: 10 }
                FocusableRow {
                    objectName: "importRow"
                    width: parent.width
                    icon: "download-outline"
                    title: "导入账户"
                    subtitle: "从备份文件或二维码导入验证码"
                    tappable: root.controller.canMigrate
                    onTapped: root.controller.importAccounts()
                    trailing: RowEnd { busy: root.controller.migrationBusy }
                }
                FocusableRow {
                    objectName: "exportRow"
                    width: parent.width
                    icon: "share-outline"
                    title: "导出账户"
                    subtitle: "导出到备份文件或其他验证器"
                    tappable: root.controller.canMigrate
                    onTapped: root.controller.exportAccounts()
                    trailing: RowEnd { busy: root.controller.migrationBusy }
                }
            }

            Item { width: 1; height: 16; visible: backupSection.visible }

            BackupSection {
                id: backupSection
                objectName: "backupSection"
                width: parent.width
                visible: root.controller.backup !== null
                backup: root.controller.backup
                screen: root.controller
            }

            Item { width: 1; height: 16 }

            PanelCard {
                width: parent.width
                SectionHeader {
                    width: parent.width
                    title: "偏好设置"
                    explanation: "让产品在不同设备上都保持冷静、统一、可预期。"
                }
                Item { width: 1; height: 10 }
                FocusableRow {
                    objectName: "syncRow"
                    width: parent.width
                    icon: "cloud-outline"
                    iconColor: Theme.accent
                    title: "云同步"
                    subtitle: root.controller.syncSubtitle
                    trailing: SyncSwitch {
                        objectName: "syncSwitch"
                        text: "云同步"
                        on: root.controller.syncEnabled
                        enabled: root.controller.canToggleSync
                        onSwitchRequested: (on) => root.controller.setSyncSwitch(on)
                    }
                }
                Item {
                    width: parent.width
                    height: statusCard.implicitHeight + 4 + 12
                    visible: root.controller.syncEnabled
                    SyncStatusCard {
                        id: statusCard
                        y: 4
                        width: parent.width
                        status: root.controller.statusCard
                    }
                }
                FocusableRow {
                    objectName: "updateRow"
                    width: parent.width
                    icon: "refresh"
                    title: "检查更新"
                    subtitle: root.controller.updateSubtitle
                    tappable: !root.controller.updateBusy
                    onTapped: root.controller.checkForUpdates()
                    trailing: RowEnd { busy: root.controller.updateBusy }
                }
            }

            Item { width: 1; height: 16 }

            NoticeBanner {
                objectName: "migrationBanner"
                width: parent.width
                visible: root.controller.migrationBusy
                message: "迁移操作正在进行中，请在导入或导出流程结束前停留在此页面。"
                icon: "sync"
                fill: Theme.busyFill
                tint: Theme.accent
            }

            Item { width: 1; height: 16; visible: signOut.visible }
            SecondaryButton {
                id: signOut
                objectName: "signOutButton"
                width: parent.width
                visible: root.controller.signedIn
                enabled: !root.controller.signOutBusy && root.controller.canChangeAccount
                text: "退出登录"
                iconName: "log-out-outline"
                onClicked: root.controller.signOut()
                Keys.onReturnPressed: signOut.clicked()
                Keys.onEnterPressed: signOut.clicked()
            }

            Item { width: 1; height: 24 }
            Text {
                objectName: "footer"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.controller.footer
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.secondary
            }
        }
    }
}
