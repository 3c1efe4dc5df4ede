import QtQuick

// Shows each dialog request in its view; the view answers the request and goes away.
Item {
    id: host

    function show(request) {
        const components = [messageView, choiceView, alertView, alertView, sheetView]
        const dialog = components[request.kind].createObject(host, { request: request })
        dialog.open()
        return dialog
    }

    Component { id: messageView; MessageDialog {} }
    Component { id: choiceView; ChoiceDialog {} }
    Component { id: alertView; AlertDialog {} }
    Component { id: sheetView; ActionSheet {} }
}
