import QtQuick
import Quillkey.Kit
Column {
    property int clicks: 0
    property int tiles: 0
    property int rows: 0
    property int primaryClicks: 0
    spacing: 10
    padding: 20
    SectionHeader { width: 480; title: "账户信息"; explanation: "发行方不是必填，但它会让后续列表更易读。" }
    InputField { objectName: "field"; width: 480; icon: "business-outline"; placeholderText: "发行方" }
    SearchField { width: 480; placeholderText: "搜索账户" }
    NoticeBanner { width: 480; message: "请输入账户名。"; icon: "warning" }
    NoticeBanner { width: 480; message: "已保存。"; fill: Theme.successFill; tint: Theme.successText; icon: "checkmark-circle" }
    PrimaryButton { objectName: "primary"; width: 480; text: "添加账户"; onClicked: primaryClicks++ }
    PrimaryButton { objectName: "inert"; width: 480; text: "添加账户"; actionable: false; onClicked: primaryClicks++ }
    PrimaryButton { width: 480; text: "添加账户"; busy: true }
    SecondaryButton { objectName: "secondary"; width: 480; text: "导出账户"; iconName: "share-outline"; onClicked: clicks++ }
    ActionTile { objectName: "tile"; width: 480; iconName: "pencil"; text: "手动输入密钥"; subtitle: "手动输入密钥和账户信息"; onClicked: tiles++ }
    SettingsRow { objectName: "row"; width: 480; icon: "cloud-outline"; title: "云同步"; subtitle: ""; tappable: true; onTapped: rows++
        trailing: Icon { width: 16; height: 16; name: "chevron-forward"; color: Theme.secondary } }
    SidebarItem { objectName: "sidebar"; width: 200; iconName: "lock-closed-outline"; text: "验证码"; selected: true; onClicked: clicks++ }
    Row {
        spacing: 20
        CountdownRing { progress: 17 / 30; secondsText: "17s"; urgent: false; label: "刷新倒计时，17秒" }
        CountdownRing { progress: 4 / 30; secondsText: "4s"; urgent: true; label: "刷新倒计时，4秒" }
        ActivityIndicator {}
        IconButton { iconName: "add"; text: "添加账户" }
    }
}

