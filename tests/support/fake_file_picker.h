#pragma once

#include "platform/file_picker.h"

#include <QList>
#include <QQueue>

#include <optional>

namespace quillkey::test {

// Scripted file dialogs: every call is recorded; answers come from queues. An open without a
// queued answer is cancelled; a save without one is saved under the suggested name. Each call
// completes on a later turn of the event loop.
class FakeFilePicker : public FilePicker
{
public:
    struct OpenCall
    {
        QString title;
        QStringList extensions;
    };
    struct SaveCall
    {
        QString title;
        QString suggestedName;
        QByteArray bytes;
    };
    struct SavedFile
    {
        QString path;
        QByteArray bytes;
    };
    // The answer of one save dialog: a path, none for cancel, or a failure to write.
    struct SaveAnswer
    {
        std::optional<QString> path;
        QString failure;
    };

    QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList extensions) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QByteArray bytes) override;

    // std::nullopt cancels the dialog.
    void queueOpen(std::optional<PickedFile> file) { m_opens.enqueue(std::move(file)); }
    void queueOpen(const QString& name, const QByteArray& bytes) { queueOpen(PickedFile {name, bytes}); }
    void queueSave(SaveAnswer answer) { m_saves.enqueue(std::move(answer)); }
    void queueSaveCancel() { queueSave({std::nullopt, {}}); }
    // The write fails with a std::runtime_error carrying the message; nothing counts as saved.
    void queueSaveFailure(const QString& message) { queueSave({std::nullopt, message}); }

    [[nodiscard]] const QList<OpenCall>& opens() const { return m_openCalls; }
    [[nodiscard]] const QList<SaveCall>& saves() const { return m_saveCalls; }
    // What successful saves wrote.
    [[nodiscard]] const QList<SavedFile>& saved() const { return m_saved; }

private:
    QQueue<std::optional<PickedFile>> m_opens;
    QQueue<SaveAnswer> m_saves;
    QList<OpenCall> m_openCalls;
    QList<SaveCall> m_saveCalls;
    QList<SavedFile> m_saved;
};

} // namespace quillkey::test
