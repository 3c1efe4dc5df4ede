import QtQuick
import Quillkey.Home

Item {
    id: root
    property int copies: 0
    property int mores: 0
    property alias card: card

    CodeCard {
        id: card
        objectName: "card"
        x: 20
        y: 20
        width: 521
        index: 0
        issuer: "GitHub"
        name: "alice@example.com"
        parameters: "SHA-256 · 8位 · 60秒"
        displayCode: "1234 5678"
        progress: 0.5
        secondsText: "30s"
        urgent: false
        copied: false
        copyLabel: "复制"
        cardLabel: "GitHub, alice@example.com, 验证码 1 2 3 4 5 6 7 8, 刷新倒计时，30秒, 复制"
        moreLabel: "更多操作"
        onCopyRequested: root.copies++
        onMoreRequested: root.mores++
    }
}
