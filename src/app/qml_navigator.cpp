/*
 * Runs page and sheet navigation for coroutine flows. show wraps each controller in an Entry,
 * emits pushRequested or presentRequested for QML to load the view, and suspends until that entry
 * finishes. QML reports back through stackDepthChanged, sheetClosed and viewFailed, and each of
 * these finishes the matching entries. A controller's closeRequested only records its result and
 * asks QML to pop or dismiss. m_pages mirrors the pushed pages above the stack's root, so the page
 * at index i sits at stack depth i + 1.
 */
#include "qml_navigator.h"

#include "core/errors.h"
#include "ui/kit/page_controller.h"

#include <QCoro/QCoroSignal>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QQuickItem>

namespace quillkey {

// One page or sheet on its way: its controller, and its result once the controller asked to close.
class QmlNavigator::Entry : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    QPointer<QObject> controller;
    PageResult result;
    bool sheet = false;
    bool closing = false;
    bool failed = false;
    bool done = false;

Q_SIGNALS:
    void finished();
};

QmlNavigator::QmlNavigator(Views views, QObject* parent)
    : QObject(parent)
    , m_views(std::move(views))
{ }

QmlNavigator::~QmlNavigator() = default;

void QmlNavigator::setView(const QMetaObject& controller, const QString& view)
{
    m_views.insert(&controller, view);
}

QmlNavigator::Entry* QmlNavigator::makeEntry(std::unique_ptr<QObject> controller, bool sheet)
{
    auto* entry = new Entry(this);
    entry->sheet = sheet;
    QObject* page = controller.release();
    // Until QML attaches it to its view, the controller belongs to the navigator.
    page->setParent(this);
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
    entry->controller = page;

    if (auto* closable = qobject_cast<PageController*>(page)) {
        // The flow does not resume here: it resumes when QML reports the view gone. Later close
        // requests are ignored, so the first result wins.
        connect(closable, &PageController::closeRequested, entry, [this, entry](const PageResult& result) {
            if (entry->closing || entry->done) {
                return;
            }
            entry->closing = true;
            entry->result = result;
            if (entry->sheet) {
                Q_EMIT dismissRequested(entry->controller);
                return;
            }
            const auto index = m_pages.indexOf(entry);
            if (index >= 0) {
                // Popping to index + 1 keeps the root and the pages below this one. For example,
                // index 2 gives popRequested(3), which removes this page and any page pushed above
                // it.
                Q_EMIT popRequested(static_cast<int>(index) + 1);
            }
        });
    }
    return entry;
}

void QmlNavigator::finish(Entry* entry)
{
    if (entry->done) {
        return;
    }
    entry->done = true;
    Q_EMIT entry->finished();
}

QCoro::Task<PageResult> QmlNavigator::show(std::unique_ptr<QObject> controller, bool sheet)
{
    const auto view = m_views.constFind(controller->metaObject());
    if (view == m_views.constEnd()) {
        qWarning("No view draws %s", controller->metaObject()->className());
        throw StateError(kViewFailed);
    }
    const QUrl url(QStringLiteral("qrc:/qt/qml/") + *view);
    Entry* entry = makeEntry(std::move(controller), sheet);
    // The entry is a child of the navigator and can be destroyed while this frame is suspended;
    // the guard detects that.
    QPointer<Entry> guard(entry);
    if (!sheet) {
        m_pages.append(entry);
    }
    if (sheet) {
        Q_EMIT presentRequested(url, entry->controller);
    } else {
        Q_EMIT pushRequested(url, entry->controller);
    }
    // QML may call viewFailed or sheetClosed during the emit itself, so the entry can already be
    // done. Awaiting finished then would never resume.
    if (guard && !entry->done) {
        co_await qCoro(entry, &Entry::finished);
    }
    // Read before deleteLater, because the entry stays alive only until the event loop runs again.
    const bool failed = guard && guard->failed;
    const PageResult result = guard ? guard->result : PageResult {};
    if (guard) {
        guard->deleteLater();
    }
    if (failed) {
        throw StateError(kViewFailed);
    }
    co_return result;
}

QCoro::Task<PageResult> QmlNavigator::push(std::unique_ptr<QObject> controller)
{
    return show(std::move(controller), false);
}

QCoro::Task<PageResult> QmlNavigator::present(std::unique_ptr<QObject> controller)
{
    return show(std::move(controller), true);
}

void QmlNavigator::popToRoot()
{
    Q_EMIT popRequested(1);
}

void QmlNavigator::stackDepthChanged(int depth)
{
    // Pages above the stack's top are gone: their pushes complete.
    while (!m_pages.isEmpty() && m_pages.size() + 1 > depth) {
        QPointer<Entry> entry = m_pages.takeLast();
        if (entry) {
            finish(entry);
        }
    }
}

void QmlNavigator::attach(QObject* controller, QQuickItem* item)
{
    if (controller && item) {
        controller->setParent(item);
    }
}

void QmlNavigator::viewFailed(QObject* controller)
{
    // Entries of finished shows stay children until deleteLater runs, so the done check skips
    // them.
    const auto entries = findChildren<Entry*>(QString(), Qt::FindDirectChildrenOnly);
    for (Entry* entry : entries) {
        if (entry->controller == controller && !entry->done) {
            entry->failed = true;
            m_pages.removeAll(entry);
            // Only a controller not yet attached to an item is deleted here; an attached one
            // belongs to its item.
            if (entry->controller && entry->controller->parent() == this) {
                entry->controller->deleteLater();
            }
            finish(entry);
        }
    }
}

void QmlNavigator::sheetClosed(QObject* controller)
{
    const auto entries = findChildren<Entry*>(QString(), Qt::FindDirectChildrenOnly);
    for (Entry* entry : entries) {
        if (entry->sheet && entry->controller == controller) {
            finish(entry);
        }
    }
}

} // namespace quillkey

#include "qml_navigator.moc"
