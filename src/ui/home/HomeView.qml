import QtQuick
import Quillkey.Kit
import Quillkey.Home

// The home screen: sidebar on the left, the searchable code list on the right.
Item {
    id: root

    required property HomeScreen controller

    // Keys that nothing focused took: typing searches, Enter copies the first card shown (when
    // nothing is focused), Escape clears the search. So a code is a few letters and Enter away.
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = root.controller.clearSearch()
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = root.activeFocus && root.controller.copyFirst()
        } else if (root.controller.typeToSearch(event.text, event.modifiers)) {
            search.forceActiveFocus(Qt.ShortcutFocusReason)
            search.cursorPosition = search.length
            event.accepted = true
        }
    }
    // The screen takes the keys from the start, before anything is clicked or tabbed to.
    focus: true
    Component.onCompleted: forceActiveFocus()

    // Keyboard focus walks the cards in list order and the list scrolls to the focused one; the
    // default focus chain would follow the order in which the list happened to create its cards.
    function focusCard(index, reason) {
        if (!list.visible || index < 0 || index >= list.count)
            return false
        // The card's spoken name says the seconds left as the card takes focus.
        root.controller.codes.refreshCardLabel(index)
        list.currentIndex = index
        list.positionViewAtIndex(index, ListView.Contain)
        if (list.currentItem)
            list.currentItem.forceActiveFocus(reason)
        return list.currentItem !== null
    }
    function focusAfterToolbar() {
        return focusCard(0, Qt.TabFocusReason)
    }
    function focusBeforeSidebar() {
        if (focusCard(list.count - 1, Qt.BacktabFocusReason))
            return true
        if (add.enabled) {
            add.forceActiveFocus(Qt.BacktabFocusReason)
            return true
        }
        return false
    }
    function tabFromCard(index, forward) {
        if (focusCard(forward ? index + 1 : index - 1, forward ? Qt.TabFocusReason : Qt.BacktabFocusReason))
            return
        if (forward)
            codesItem.forceActiveFocus(Qt.TabFocusReason)
        else if (add.enabled)
            add.forceActiveFocus(Qt.BacktabFocusReason)
        else
            search.forceActiveFocus(Qt.BacktabFocusReason)
    }

    PageBackground {
        anchors.fill: parent
    }

    Rectangle {
        id: sidebar
        width: Theme.sidebarWidth
        height: parent.height
        color: Theme.sidebarFill

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.hairline
        }

        Column {
            x: Theme.sidebarInset
            y: 26
            width: parent.width - 2 * Theme.sidebarInset - 1
            spacing: 6

            Row {
                leftPadding: 4
                bottomPadding: 18
                spacing: 10

                RoundedImage {
                    width: 40
                    height: 44
                    anchors.verticalCenter: parent.verticalCenter
                    // Drawn at 60 px: the picture of that size, or of twice it on a denser screen.
                    source: Screen.devicePixelRatio > 1 ? "qrc:/quillkey/app_icon_120.png" : "qrc:/quillkey/app_icon_60.png"
                    radius: 11
                    imageSize: 60
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "岚钥"
                    font.pixelSize: Theme.sidebarBrandSize
                    font.weight: Font.Bold
                    color: Theme.text
                }
            }

            SidebarItem {
                id: codesItem
                objectName: "codesItem"
                Keys.onBacktabPressed: (event) => { event.accepted = root.focusBeforeSidebar() }
                width: parent.width
                iconName: "lock-closed-outline"
                text: "验证码"
                selected: true
                onClicked: root.controller.showCodes()
            }
            SidebarItem {
                objectName: "settingsItem"
                width: parent.width
                iconName: "settings-outline"
                text: "设置"
                onClicked: root.controller.openSettings()
            }
        }
    }

    Item {
        id: main
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Text {
            id: title
            x: Theme.mainInset
            y: 26
            text: "验证码"
            font.pixelSize: Theme.screenTitleSize
            font.weight: Font.Bold
            color: Theme.text
            Accessible.role: Accessible.Heading
            // A text given a role is not named after its text by itself.
            Accessible.name: text
        }

        Item {
            id: toolbar
            anchors.top: title.bottom
            anchors.topMargin: 16
            x: Theme.mainInset
            width: parent.width - 2 * Theme.mainInset
            height: Math.max(search.implicitHeight, add.implicitHeight)

            SearchField {
                id: search
                objectName: "searchField"
                anchors.left: parent.left
                anchors.right: add.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                placeholderText: "搜索账户"
                text: root.controller.searchText
                onTextEdited: root.controller.searchText = text
                Accessible.name: "搜索账户"
                Keys.onReturnPressed: root.controller.copyFirst()
                Keys.onEnterPressed: root.controller.copyFirst()
                // Escape clears the search; on an empty one it leaves the field (typing still searches).
                Keys.onEscapePressed: {
                    if (!root.controller.clearSearch())
                        root.forceActiveFocus()
                }
                Keys.onDownPressed: root.focusCard(0, Qt.TabFocusReason)
                Keys.onTabPressed: (event) => { event.accepted = !add.enabled && root.focusAfterToolbar() }
            }
            IconButton {
                id: add
                objectName: "addButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: search.implicitHeight
                implicitWidth: search.implicitHeight
                iconName: "add"
                text: "添加账户"
                busy: root.controller.importing
                enabled: root.controller.canAdd
                onClicked: root.controller.add()
                Keys.onTabPressed: (event) => { event.accepted = root.focusAfterToolbar() }
            }
        }

        // The computer's clock is off, so codes would be refused: by how much and what to do.
        // Made only while there is a notice, as the views below are made only while shown: a hidden
        // text still lays itself out, and each of their type sizes opens a font of its own.
        Loader {
            id: clockBanner
            anchors.top: toolbar.bottom
            anchors.topMargin: active ? 14 : 0
            x: Theme.mainInset
            width: parent.width - 2 * Theme.mainInset
            active: root.controller.clockNotice.length > 0
            height: item ? item.implicitHeight : 0
            sourceComponent: NoticeBanner {
                objectName: "clockNotice"
                message: root.controller.clockNotice
                icon: "time-outline"
                Accessible.role: Accessible.AlertMessage
                Accessible.name: message
            }
        }

        Item {
            id: content
            anchors.top: clockBanner.bottom
            anchors.topMargin: 18
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            ActivityIndicator {
                anchors.centerIn: parent
                waiting: root.controller.content === HomeScreen.Loading
                showDelay: Theme.spinnerDelay
            }

            Loader {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -40
                active: root.controller.content === HomeScreen.EmptyVault
                sourceComponent: Column {
                    objectName: "emptyView"
                    spacing: 14
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 56
                        height: 56
                        name: "shield-checkmark-outline"
                        color: Theme.accent
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "你的保险库还是空的"
                        font.pixelSize: Theme.emptyTitleSize
                        font.weight: Font.Bold
                        color: Theme.text
                    }
                }
            }

            // The accounts could not be read: why, and a retry.
            Loader {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -40
                width: Math.min(parent.width - 2 * Theme.mainInset, 420)
                active: root.controller.content === HomeScreen.LoadFailed
                sourceComponent: Column {
                    objectName: "loadFailedView"
                    spacing: 14
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 44
                        height: 44
                        name: "warning-outline"
                        color: Theme.accent
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: root.controller.loadError
                        font.pixelSize: Theme.messageSize
                        color: Theme.text
                    }
                    SecondaryButton {
                        objectName: "retryLoadButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "重试"
                        onClicked: root.controller.retryLoad()
                    }
                }
            }

            Loader {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -40
                active: root.controller.content === HomeScreen.NoMatch
                sourceComponent: Column {
                    objectName: "noMatchView"
                    spacing: 12
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 44
                        height: 44
                        name: "search"
                        color: Theme.accent
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "没有匹配项"
                        font.pixelSize: Theme.noMatchTitleSize
                        font.weight: Font.Bold
                        color: Theme.text
                    }
                }
            }

            ListView {
                id: list
                objectName: "codeList"
                anchors.fill: parent
                visible: root.controller.content === HomeScreen.List
                leftMargin: Theme.mainInset
                rightMargin: Theme.mainInset
                bottomMargin: Theme.mainInset
                topMargin: 2
                spacing: Theme.listGap
                clip: true
                model: root.controller.codes
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationEnabled: true

                delegate: CodeCard {
                    // The countdown of the account's period: one object per period moves once a
                    // second, and only cards that exist bind to it.
                    required property Countdown countdown
                    objectName: "codeCard"
                    progress: countdown.progress
                    secondsText: countdown.secondsText
                    urgent: countdown.urgent
                    width: list.width - list.leftMargin - list.rightMargin
                    moreLabel: root.controller.moreLabel
                    onCopyRequested: root.controller.copy(index)
                    onMoreRequested: root.controller.showMoreActions(index)
                    Keys.onTabPressed: root.tabFromCard(index, true)
                    Keys.onBacktabPressed: root.tabFromCard(index, false)
                    // However it got focus (a click, a closed dialog), the focused card is in view.
                    onActiveFocusChanged: {
                        if (activeFocus) {
                            root.controller.codes.refreshCardLabel(index)
                            list.currentIndex = index
                            list.positionViewAtIndex(index, ListView.Contain)
                        }
                    }
                }
            }
            ListScrollBar {
                flickable: list
            }
        }
    }
}
