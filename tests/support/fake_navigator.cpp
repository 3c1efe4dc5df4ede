/*
 * Keeps a stack of shown controllers, each held in a shared Entry. show() puts a controller on
 * top, wires its closeRequested signal to onCloseRequested and suspends until finish() marks the
 * entry done. finish() takes the entry off the stack, schedules deletion of its controller and
 * emits entryFinished, which wakes every suspended show() to check its own entry.
 */
#include "fake_navigator.h"

#include <QCoro/QCoroSignal>
#include <QMetaMethod>

namespace quillkey::test {

FakeNavigator::~FakeNavigator()
{
    // Controllers still on the stack belong to the navigator and are deleted here; the QPointer
    // gives null for one already destroyed, and deleting null does nothing.
    for (const auto& entry : std::as_const(m_entries)) {
        delete entry->controller.data();
    }
}

QCoro::Task<PageResult> FakeNavigator::push(std::unique_ptr<QObject> controller)
{
    return show(std::move(controller));
}

QCoro::Task<PageResult> FakeNavigator::present(std::unique_ptr<QObject> controller)
{
    return show(std::move(controller));
}

QCoro::Task<PageResult> FakeNavigator::show(std::unique_ptr<QObject> controller)
{
    auto entry = std::make_shared<Entry>();
    entry->controller = controller.release();
    m_entries.append(entry);

    QObject* page = entry->controller;
    m_shown.append(page->metaObject());
    // Looked up by signature at run time; a controller without this signal can leave only through
    // back() or popToRoot().
    const int closeSignal = page->metaObject()->indexOfSignal("closeRequested(quillkey::PageResult)");
    if (closeSignal >= 0) {
        // Controllers are only known by their signal here (the fakes link no screen library).
        const QMetaMethod slot
            = metaObject()->method(metaObject()->indexOfSlot("onCloseRequested(quillkey::PageResult)"));
        connect(page, page->metaObject()->method(closeSignal), this, slot);
    }
    if (m_onShow) {
        m_onShow(page);
    }
    // entryFinished fires for any entry, so each waiting show() rechecks its own flag and keeps
    // waiting until its entry is done.
    while (!entry->done) {
        co_await qCoro(this, &FakeNavigator::entryFinished);
    }
    co_return entry->result;
}

void FakeNavigator::onCloseRequested(const PageResult& result)
{
    QObject* page = sender();
    for (const auto& entry : std::as_const(m_entries)) {
        if (entry->controller == page) {
            finish(entry, result);
            return;
        }
    }
}

void FakeNavigator::finish(const std::shared_ptr<Entry>& entry, const PageResult& result)
{
    // A second close of the same entry is ignored, so its first result stands.
    if (entry->done) {
        return;
    }
    entry->done = true;
    entry->result = result;
    m_entries.removeOne(entry);
    if (entry->controller) {
        entry->controller->deleteLater();
    }
    Q_EMIT entryFinished();
}

QObject* FakeNavigator::top() const
{
    return m_entries.isEmpty() ? nullptr : m_entries.constLast()->controller.data();
}

void FakeNavigator::back()
{
    if (!m_entries.isEmpty()) {
        finish(m_entries.constLast(), PageResult {});
    }
}

void FakeNavigator::popToRoot()
{
    while (!m_entries.isEmpty()) {
        finish(m_entries.constLast(), PageResult {});
    }
}

} // namespace quillkey::test
