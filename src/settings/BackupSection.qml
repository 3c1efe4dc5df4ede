import QtQuick
import Quillkey.Kit
import Quillkey.Settings

// "自动备份" on the settings page: the switch, the change of the backup password, the backup folder
// and the restore of a backup.
PanelCard {
    id: root

    // Null when the app runs without automatic backups; the page then hides this card.
    property BackupSettings backup: null
    required property SettingsScreen screen

    readonly property bool on: root.backup !== null && root.backup.on

    SectionHeader {
        width: parent.width
        title: "自动备份"
        explanation: "每次改动后，把保险库加密保存到本机，保留最近 10 份。"
    }
    Item { width: 1; height: 10 }
    FocusableRow {
        objectName: "backupRow"
        width: parent.width
        icon: "shield-checkmark-outline"
        iconColor: Theme.accent
        title: "自动备份"
        subtitle: root.backup !== null ? root.backup.subtitle : ""
        trailing: SyncSwitch {
            objectName: "backupSwitch"
            text: "自动备份"
            on: root.on
            enabled: root.backup !== null && root.backup.canToggle
            onSwitchRequested: (on) => root.backup.setSwitch(on)
        }
    }
    FocusableRow {
        objectName: "backupPasswordRow"
        width: parent.width
        visible: root.on
        icon: "key-outline"
        title: "修改备份密码"
        subtitle: "之后的备份使用新密码加密"
        tappable: root.backup !== null && root.backup.canToggle
        onTapped: root.backup.changePassword()
        trailing: RowEnd {}
    }
    FocusableRow {
        objectName: "backupFolderRow"
        width: parent.width
        icon: "archive-outline"
        title: "打开备份文件夹"
        subtitle: root.backup !== null ? root.backup.folderText : ""
        tappable: root.backup !== null
        onTapped: root.backup.openFolder()
        trailing: RowEnd {}
    }
    FocusableRow {
        objectName: "restoreRow"
        width: parent.width
        icon: "arrow-down-circle-outline"
        title: "从备份恢复"
        subtitle: "选择一个加密备份，输入它的备份密码后导入"
        tappable: root.screen.canMigrate
        onTapped: root.screen.restoreBackup()
        trailing: RowEnd { busy: root.screen.migrationBusy }
    }
}
