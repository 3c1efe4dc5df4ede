#pragma once

#include "platform/clipboard.h"
#include "platform/navigator.h"
#include "sync/sync_requester.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace quillkey::test {

// Scripted navigation: pages and sheets are kept on a stack; a controller that emits
// closeRequested(PageResult) leaves it with that result, and back() leaves without one.
class FakeNavigator : public QObject, public Navigator
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~FakeNavigator() override;

    QCoro::Task<PageResult> push(std::unique_ptr<QObject> controller) override;
    QCoro::Task<PageResult> present(std::unique_ptr<QObject> controller) override;
    void popToRoot() override;

    // The controller on top, or null.
    [[nodiscard]] QObject* top() const;
    template<typename T> [[nodiscard]] T* topAs() const { return qobject_cast<T*>(top()); }
    [[nodiscard]] int depth() const { return static_cast<int>(m_entries.size()); }
    // The class of every controller shown so far, in order.
    [[nodiscard]] const QList<const QMetaObject*>& shown() const { return m_shown; }
    // The user goes back from the top page (or closes the top sheet without a choice).
    void back();
    // Runs when a page or sheet is shown, after it is on the stack.
    void setOnShow(std::function<void(QObject* controller)> hook) { m_onShow = std::move(hook); }

Q_SIGNALS:
    void entryFinished();

private Q_SLOTS:
    void onCloseRequested(const quillkey::PageResult& result);

private:
    struct Entry
    {
        QPointer<QObject> controller;
        PageResult result;
        bool done = false;
    };

    QCoro::Task<PageResult> show(std::unique_ptr<QObject> controller);
    void finish(const std::shared_ptr<Entry>& entry, const PageResult& result);

    QList<std::shared_ptr<Entry>> m_entries;
    QList<const QMetaObject*> m_shown;
    std::function<void(QObject*)> m_onShow;
};

// The clipboard: remembers what was put on it.
class FakeClipboard : public Clipboard
{
public:
    void setText(const QString& text) override { texts.append(text); }
    QStringList texts;
};

// Counts sync requests.
class FakeSync : public SyncRequester
{
public:
    void requestSync(bool force) override
    {
        ++requests;
        forced += force ? 1 : 0;
    }
    int requests = 0;
    int forced = 0;
};

} // namespace quillkey::test
