import QtQuick

// The window's pages, the startup gate first. A start shows the gate alone: the stack that moves
// between pages (Qt's StackView, on the control templates) is made at the first push, so that a
// start neither loads nor registers the templates module. Until then the gate is the only page.
FocusScope {
    id: root

    // The first page, made by the window; the stack takes it over when it is made.
    required property Item initialItem
    readonly property int depth: view ? view.depth : 1
    readonly property bool busy: view ? view.busy : false
    property Item view: null

    function ensureView() {
        if (!view) {
            const component = Qt.createComponent("PageStackView.qml", Component.PreferSynchronous)
            if (component.status !== Component.Ready) {
                console.warn("Page stack not made:", component.errorString())
                return null
            }
            view = component.createObject(root, { initialItem: root.initialItem })
            view.forceActiveFocus()
        }
        return view
    }
    // As StackView.push and pop; a push that cannot be made gives null.
    function push(component, properties) {
        const stack = ensureView()
        return stack ? stack.push(component, properties) : null
    }
    function pop(item) {
        return view ? view.pop(item) : null
    }
    function get(index) {
        return view ? view.get(index) : (index === 0 ? initialItem : null)
    }
}
