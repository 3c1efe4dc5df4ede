import QtQuick

// Shows each dialog request in its view; the view answers the request and goes away. The views
// are loaded on the first request of their kind, so a start without dialogs costs nothing of them.
Item {
    id: host

    function show(request) {
        const views = ["MessageDialog.qml", "ChoiceDialog.qml", "AlertDialog.qml", "AlertDialog.qml", "ActionSheet.qml"]
        const component = Qt.createComponent(views[request.kind], Component.PreferSynchronous)
        if (component.status !== Component.Ready) {
            console.warn("Dialog view not loaded:", component.errorString())
            return null
        }
        const dialog = component.createObject(host, { request: request })
        dialog.open()
        return dialog
    }
}
