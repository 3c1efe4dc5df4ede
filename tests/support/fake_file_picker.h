#pragma once

#include "platform/file_picker.h"

#include <QList>
#include <QQueue>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace quillkey::test {

// Scripted file dialogs: every call is recorded; answers come from queues. An open without a
// queued answer is cancelled; a save without one is saved under the suggested name. A chosen save
// path without one is the suggested name in a folder of the fake's own (folderPath()), removed
// with it. Saves and chosen paths share the queue and the list of calls. Each call completes on a
// later turn of the event loop.
class FakeFilePicker : public FilePicker
{
public:
    struct OpenCall
    {
        QString title;
        QStringList extensions;
        QString folder;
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

    QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList extensions, QString folder) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QByteArray bytes) override;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedName) override;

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
    // The fake's own folder, made on first use, where unanswered chosen paths point.
    [[nodiscard]] QString folderPath();

private:
    QQueue<std::optional<PickedFile>> m_opens;
    QQueue<SaveAnswer> m_saves;
    QList<OpenCall> m_openCalls;
    QList<SaveCall> m_saveCalls;
    QList<SavedFile> m_saved;
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace quillkey::test
