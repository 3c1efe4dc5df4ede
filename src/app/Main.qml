import QtQuick
import QtQuick.Templates as T
import Quillkey.Kit
import Quillkey.App

// The window: the page stack (the startup gate first), dialogs, modal sheets and file dialogs.
// What the start shows is built on the templates alone: the Basic style's module is loaded only
// when a later screen needs one of its controls.
T.ApplicationWindow {
    id: window

    title: "岚钥"
    width: Theme.windowDefaultWidth
    height: Theme.windowDefaultHeight
    minimumWidth: Theme.windowMinimumWidth
    minimumHeight: Theme.windowMinimumHeight
    color: Theme.background
    // The application's font (family list, size, hinting) for every control, as for plain texts.
    font: Qt.application.font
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

    palette.window: Theme.background
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.buttonText: Theme.text
    palette.highlight: Theme.appPrimary

    T.StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        focus: true
        initialItem: StartupGateView {
            controller: AppContext.gate
        }
        onDepthChanged: AppContext.navigator.stackDepthChanged(depth)

        pushEnter: Transition {
            NumberAnimation { property: "x"; from: stack.width * 0.25; to: 0; duration: 220; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180 }
        }
        pushExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0.6; duration: 220 }
        }
        popEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0.6; to: 1; duration: 220 }
        }
        popExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.width * 0.25; duration: 200; easing.type: Easing.InCubic }
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 }
        }
    }

    DialogHost {
        id: dialogHost
    }

    Component {
        id: sheetFrame
        T.Popup {
            id: sheet
            required property url view
            required property QtObject controller

            parent: T.Overlay.overlay
            modal: true
            dim: true
            focus: true
            closePolicy: T.Popup.NoAutoClose
            anchors.centerIn: parent
            width: parent ? Math.min(Theme.modalMaxWidth, parent.width - 2 * Theme.modalOuterInset) : Theme.modalMaxWidth
            implicitHeight: contentHeight + topPadding + bottomPadding
            padding: 0
            background: Item {}
            T.Overlay.modal: Rectangle { color: Theme.barrier }
            enter: Transition {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
                NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: 150; easing.type: Easing.OutCubic }
            }
            exit: Transition {
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
            }
            contentItem: Loader {
                id: loader
                focus: true
                Component.onCompleted: setSource(sheet.view, { controller: sheet.controller })
                onLoaded: AppContext.navigator.attach(sheet.controller, loader)
            }
            onClosed: {
                window.sheets = window.sheets.filter(other => other !== sheet)
                destroy()
                AppContext.navigator.sheetClosed(sheet.controller)
            }
        }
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
            const sheet = sheetFrame.createObject(window, { view: view, controller: controller })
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
