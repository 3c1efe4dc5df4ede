import QtQuick
import QtQuick.Dialogs as Dialogs
import Quillkey.App

// Qt's file dialog for one request at a time. The window makes it on the first file request, so
// its module and QML cost nothing at start.
Dialogs.FileDialog {
    id: fileDialog

    property FileRequest request: null

    // Shows `request`; false when the dialog did not open (the request is then left to the caller).
    function show(newRequest) {
        request = newRequest
        title = newRequest.title
        nameFilters = newRequest.nameFilters
        fileMode = newRequest.saving ? Dialogs.FileDialog.SaveFile : Dialogs.FileDialog.OpenFile
        acceptLabel = newRequest.acceptLabel
        currentFolder = newRequest.folder
        if (newRequest.saving)
            selectedFile = newRequest.suggestedUrl
        open()
        if (!visible) {
            request = null
            return false
        }
        return true
    }

    onAccepted: {
        const accepted = fileDialog.request
        fileDialog.request = null
        if (accepted)
            accepted.accept(selectedFile)
    }
    onRejected: {
        const rejected = fileDialog.request
        fileDialog.request = null
        if (rejected)
            rejected.cancel()
    }
}
