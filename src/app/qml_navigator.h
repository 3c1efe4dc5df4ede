#pragma once

#include "platform/navigator.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The app's navigation: a page stack (the window's StackView, whose first page is the startup gate)
// and modal sheets over it. QML does what the signals ask and reports back through the slots.
class QmlNavigator : public QObject, public Navigator
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")

public:
    // Which view draws the controllers of a class: the QML file of a module under qrc:/qt/qml
    // ("Quillkey/Home/ManualEntryView.qml").
    using Views = QHash<const QMetaObject*, QString>;

    explicit QmlNavigator(Views views, QObject* parent = nullptr);
    ~QmlNavigator() override;

    // What a flow gets when the page or sheet it opens cannot be shown: its class has no view, or
    // the view does not load.
    static inline const QString kViewFailed = QStringLiteral("无法打开此页面。");

    QCoro::Task<PageResult> push(std::unique_ptr<QObject> controller) override;
    QCoro::Task<PageResult> present(std::unique_ptr<QObject> controller) override;
    void popToRoot() override;

    // Draws the controllers of class `controller` with `view` from now on.
    void setView(const QMetaObject& controller, const QString& view);

    // QML: the stack now holds `depth` pages (the first one included).
    Q_INVOKABLE void stackDepthChanged(int depth);
    // QML: `item` shows `controller`; the controller lives as long as the item.
    Q_INVOKABLE void attach(QObject* controller, QQuickItem* item);
    // QML: the sheet of `controller` is gone.
    Q_INVOKABLE void sheetClosed(QObject* controller);
    // QML: the view of `controller` could not be made; its push or present fails.
    Q_INVOKABLE void viewFailed(QObject* controller);

Q_SIGNALS:
    void pushRequested(const QUrl& view, QObject* controller);
    void popRequested(int depth); // pop until `depth` pages are left
    void presentRequested(const QUrl& view, QObject* controller);
    void dismissRequested(QObject* controller);

private:
    class Entry;

    QCoro::Task<PageResult> show(std::unique_ptr<QObject> controller, bool sheet);
    Entry* makeEntry(std::unique_ptr<QObject> controller, bool sheet);
    void finish(Entry* entry);

    Views m_views;
    QList<QPointer<Entry>> m_pages; // pushed pages, bottom first; the stack's root is not one of them
};

} // namespace quillkey
