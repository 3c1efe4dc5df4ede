#include "fake_navigator.h"

#include <QCoro/QCoroSignal>
#include <QMetaMethod>

namespace quillkey::test {

FakeNavigator::~FakeNavigator()
{
    for (const auto& entry : std::as_const(m_entries)) {
        delete entry->controller.data();
    }
}

QCoro::Task<QVariant> FakeNavigator::push(QString view, std::unique_ptr<QObject> controller)
{
    return show(std::move(view), std::move(controller));
}

QCoro::Task<QVariant> FakeNavigator::present(QString view, std::unique_ptr<QObject> controller)
{
    return show(std::move(view), std::move(controller));
}

QCoro::Task<QVariant> FakeNavigator::show(QString view, std::unique_ptr<QObject> controller)
{
    auto entry = std::make_shared<Entry>();
    entry->view = view;
    entry->controller = controller.release();
    m_entries.append(entry);
    m_shown.append(view);

    QObject* page = entry->controller;
    if (page->metaObject()->indexOfSignal("closeRequested(QVariant)") >= 0) {
        // Controllers are only known by their signal here (the fakes link no screen library).
        const QMetaMethod signal
            = page->metaObject()->method(page->metaObject()->indexOfSignal("closeRequested(QVariant)"));
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("onCloseRequested(QVariant)"));
        connect(page, signal, this, slot);
    }
    if (m_onShow) {
        m_onShow(view, page);
    }
    while (!entry->done) {
        co_await qCoro(this, &FakeNavigator::entryFinished);
    }
    co_return entry->result;
}

void FakeNavigator::onCloseRequested(const QVariant& result)
{
    QObject* page = sender();
    for (const auto& entry : std::as_const(m_entries)) {
        if (entry->controller == page) {
            finish(entry, result);
            return;
        }
    }
}

void FakeNavigator::finish(const std::shared_ptr<Entry>& entry, const QVariant& result)
{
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
        finish(m_entries.constLast(), QVariant());
    }
}

void FakeNavigator::popToRoot()
{
    while (!m_entries.isEmpty()) {
        finish(m_entries.constLast(), QVariant());
    }
}

} // namespace quillkey::test
