import QtQuick
import Quillkey.Kit
import Quillkey.App

// The window: the page stack (the startup gate first), dialogs, modal sheets and file dialogs.
// What the start shows is built on plain Qt Quick items and the kit's own (see Pressable): the
// control templates are loaded with the first page pushed, sheet or dialog shown or card pointed
// at, and the Basic style's module only when a later screen needs one of its controls.
Window {
    id: window

    title: "岚钥"
    width: Theme.windowDefaultWidth
    height: Theme.windowDefaultHeight
    minimumWidth: Theme.windowMinimumWidth
    minimumHeight: Theme.windowMinimumHeight
    color: Theme.background
    // Shown once the start has something to show (the home screen, an error, the update screen) or
    // after a short wait: a quick start paints its first frame with the home screen in it, and a
    // slow one shows the loading view as before. Once shown, the window stays shown.
    visible: revealed
    property bool revealed: false
    function revealWhenSettled() {
        if (AppContext.gate.state !== StartupGate.Loading)
            revealed = true
    }
    Component.onCompleted: revealWhenSettled()

    Timer {
        interval: Theme.spinnerDelay
        running: !window.revealed
        onTriggered: window.revealed = true
    }
    Connections {
        target: AppContext.gate
        function onStateChanged() {
            window.revealWhenSettled()
        }
    }

    // Modal sheets that are open, newest last.
    property var sheets: []

    // A popup that closes with no other one open hands focus to the window's root item; it goes
    // back to where it was in the page, with the highlight it had there.
    onActiveFocusItemChanged: {
        if (activeFocusItem === contentItem)
            stack.forceActiveFocus(Qt.PopupFocusReason)
    }

    palette.window: Theme.background
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.buttonText: Theme.text
    palette.highlight: Theme.appPrimary

    PageStack {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        focus: true
        initialItem: gate
        onDepthChanged: AppContext.navigator.stackDepthChanged(depth)

        StartupGateView {
            id: gate
            // Sized, not anchored: the stack moves its pages once it is made.
            width: stack.width
            height: stack.height
            focus: true
            controller: AppContext.gate
        }
    }

    DialogHost {
        id: dialogHost
    }

    // Made on the first file request.
    property QtObject fileDialog: null
    function ensureFileDialog() {
        if (!window.fileDialog) {
            const component = Qt.createComponent("FileDialogHost.qml", Component.PreferSynchronous)
            if (component.status === Component.Ready)
                window.fileDialog = component.createObject(window)
        }
        return window.fileDialog
    }

    Connections {
        target: AppContext.dialogs
        function onRequested(request) {
            dialogHost.show(request)
        }
    }

    Connections {
        target: AppContext.navigator
        function onPushRequested(view, controller) {
            // A view that cannot be made fails the push instead of leaving it waiting.
            const component = Qt.createComponent(view, Component.PreferSynchronous)
            const page = component.status === Component.Ready ? stack.push(component, { controller: controller }) : null
            if (page)
                AppContext.navigator.attach(controller, page)
            else
                AppContext.navigator.viewFailed(controller)
        }
        function onPopRequested(depth) {
            if (stack.depth > depth)
                stack.pop(stack.get(depth - 1))
        }
        function onPresentRequested(view, controller) {
            if (Qt.createComponent(view, Component.PreferSynchronous).status !== Component.Ready) {
                AppContext.navigator.viewFailed(controller)
                return
            }
            const frame = Qt.createComponent("SheetFrame.qml", Component.PreferSynchronous)
            const sheet = frame.createObject(window, { view: view, controller: controller })
            sheet.closed.connect(() => {
                if (!window) // closed as the window goes away
                    return
                window.sheets = window.sheets.filter(other => other !== sheet)
                sheet.destroy()
                AppContext.navigator.sheetClosed(controller)
            })
            window.sheets = window.sheets.concat([sheet])
            sheet.open()
        }
        function onDismissRequested(controller) {
            for (const sheet of window.sheets) {
                if (sheet.controller === controller)
                    sheet.close()
            }
        }
    }

    // The file dialog drawn in the window is itself QML with imports of its own (among them
    // Qt.labs.folderlistmodel). When it cannot be compiled, Qt crashes on opening it, so it is
    // compiled here first and a request that cannot be shown fails with a message instead.
    property url fileDialogImplementation: "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FileDialog.qml"

    function fileDialogProblem() {
        const probe = Qt.createComponent(window.fileDialogImplementation, Component.PreferSynchronous)
        const problem = probe.status === Component.Ready ? "" : (probe.errorString() || "not loaded")
        probe.destroy()
        return problem
    }

    Connections {
        target: AppContext.filePicker
        function onRequested(request) {
            // Making the dialog loads Qt's dialog module, whose QML the check below compiles.
            const dialog = window.ensureFileDialog()
            const problem = dialog ? window.fileDialogProblem() : "the file dialog did not load"
            if (problem.length > 0) {
                request.fail(problem)
                return
            }
            if (!dialog.show(request))
                request.fail("the file dialog did not open")
        }
    }
}
