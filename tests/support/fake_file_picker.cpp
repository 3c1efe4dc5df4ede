/*
 * Scripted file dialogs: each method records its call, takes the next queued answer or falls back
 * to a default, waits one event-loop turn and then completes. A queued failure makes a save throw
 * after that turn.
 */
#include "fake_file_picker.h"

#include "platform/next_turn.h"

#include <QDir>
#include <QTimer>

#include <coroutine>
#include <stdexcept>

namespace quillkey::test {

QCoro::Task<std::optional<PickedFile>> FakeFilePicker::openFile(QString title, QStringList extensions, QString folder)
{
    m_openCalls.append({std::move(title), std::move(extensions), std::move(folder)});
    std::optional<PickedFile> answer = m_opens.isEmpty() ? std::nullopt : m_opens.dequeue();
    co_await NextTurn {};
    co_return answer;
}

QCoro::Task<std::optional<QString>> FakeFilePicker::saveFile(QString title, QString suggestedName, QByteArray bytes)
{
    m_saveCalls.append({title, suggestedName, bytes});
    // With no queued answer, the save succeeds at the bare suggested name. The bytes go into
    // saved() only when a path comes back, so cancels and failures leave it unchanged.
    const SaveAnswer answer = m_saves.isEmpty() ? SaveAnswer {suggestedName, {}} : m_saves.dequeue();
    co_await NextTurn {};
    if (!answer.failure.isEmpty()) {
        throw std::runtime_error(answer.failure.toStdString());
    }
    if (answer.path) {
        m_saved.append({*answer.path, std::move(bytes)});
    }
    co_return answer.path;
}

QCoro::Task<std::optional<QString>> FakeFilePicker::chooseSavePath(QString title, QString suggestedName)
{
    m_saveCalls.append({title, suggestedName, {}});
    const SaveAnswer answer
        = m_saves.isEmpty() ? SaveAnswer {QDir(folderPath()).filePath(suggestedName), {}} : m_saves.dequeue();
    co_await NextTurn {};
    if (!answer.failure.isEmpty()) {
        throw std::runtime_error(answer.failure.toStdString());
    }
    co_return answer.path;
}

QString FakeFilePicker::folderPath()
{
    if (!m_folder) {
        m_folder = std::make_unique<QTemporaryDir>();
    }
    return m_folder->path();
}

} // namespace quillkey::test
