import QtQuick
import Quillkey.Kit

// Single-line text field with a leading icon on the neutral fill. A plain text input with its own
// hint and background: the search field is on the home screen, which is built without the control
// templates (see Pressable). Its implicit size is the text input's: the text and the paddings.
TextInput {
    id: root

    property string icon
    property bool obscure: false
    property bool autocorrect: true
    property bool capitalizeAll: false
    property string placeholderText
    property color placeholderTextColor: Theme.placeholder

    leftPadding: 14 + 17 + 12
    rightPadding: 14
    topPadding: 11
    bottomPadding: 11
    activeFocusOnTab: true
    font.pixelSize: Theme.inputSize
    font.weight: Font.Medium
    color: Theme.text
    selectionColor: Qt.rgba(15 / 255, 122 / 255, 100 / 255, 0.25)
    selectedTextColor: Theme.text
    echoMode: obscure ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    inputMethodHints: (autocorrect && !obscure ? Qt.ImhNone : Qt.ImhNoPredictiveText)
                      | (capitalizeAll ? Qt.ImhPreferUppercase : Qt.ImhNone)
                      | (obscure ? Qt.ImhSensitiveData | Qt.ImhHiddenText : Qt.ImhNone)
    Accessible.description: placeholderText

    // Automatic capitalisation: what is typed shows as it will be kept, in upper case. This runs
    // before the handlers of the field's users, so they see the capitalised text.
    onTextEdited: {
        if (!root.capitalizeAll)
            return
        const upper = root.text.toUpperCase()
        if (upper !== root.text) {
            const position = root.cursorPosition
            root.text = upper
            root.cursorPosition = Math.min(position, upper.length)
        }
    }

    Rectangle {
        z: -1
        anchors.fill: parent
        radius: 14
        color: Theme.neutralFill
        border.width: 1
        border.color: root.activeFocus ? Qt.darker(Theme.hairline, 1.15) : Theme.hairline
        opacity: root.enabled ? 1 : 0.6

        Icon {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 17
            height: 17
            name: root.icon
            color: Theme.secondary
        }
    }

    // The hint while the field is empty (and, centred, while it has no focus).
    Text {
        id: placeholder
        x: root.leftPadding
        y: root.topPadding
        width: root.width - root.leftPadding - root.rightPadding
        height: root.height - root.topPadding - root.bottomPadding
        text: root.placeholderText
        font: root.font
        color: root.placeholderTextColor
        verticalAlignment: root.verticalAlignment
        elide: Text.ElideRight
        visible: !root.length && !root.preeditText && (!root.activeFocus || root.horizontalAlignment !== Qt.AlignHCenter)
    }

    cursorDelegate: Rectangle {
        width: 2
        radius: 2
        color: Theme.appPrimary
        visible: root.cursorVisible
    }
}
