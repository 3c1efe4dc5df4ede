import QtQuick
import Quillkey.Kit

// A button for screen readers and the keyboard: named after its text, pressed by their action or
// by Space. The buttons of the kit draw themselves on it.
Pressable {
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: click()
}
