/*
 * Asks the QML file dialog host for a path through a FileRequest, then opens, reads or writes the
 * chosen file. run emits requested, waits for the request's finished signal, and reads the chosen
 * file or the failure before deleting the request. A cancel yields an empty URL, which each public
 * method returns as std::nullopt, while a failure becomes a StateError.
 */
#include "qml_file_picker.h"

#include "core/errors.h"
#include "transfer/import_limits.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

namespace quillkey {

namespace {

QString readFailed(const QString& reason)
{
    return QStringLiteral("无法读取所选文件：") + reason;
}

QString writeFailed(const QString& reason)
{
    return QStringLiteral("无法写入文件：") + reason;
}

} // namespace

// An empty title becomes the default for the mode: 保存文件 when saving, 打开文件 otherwise.
FileRequest::FileRequest(
    bool saving, QString title, QStringList nameFilters, QString suggestedName, QString folder, QObject* parent)
    : QObject(parent)
    , m_saving(saving)
    , m_title(title.isEmpty() ? (saving ? QStringLiteral("保存文件") : QStringLiteral("打开文件")) : std::move(title))
    , m_nameFilters(std::move(nameFilters))
    , m_suggestedName(std::move(suggestedName))
    , m_folder(std::move(folder))
{ }

QString FileRequest::acceptLabel() const
{
    return m_saving ? QStringLiteral("保存") : QStringLiteral("打开");
}

QUrl FileRequest::folder() const
{
    // An empty folder means the user's Documents location.
    return QUrl::fromLocalFile(
        m_folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : m_folder);
}

QUrl FileRequest::suggestedUrl() const
{
    // For example, the Documents folder with the suggested name backup.json gives a URL to
    // Documents/backup.json.
    return QUrl::fromLocalFile(QDir(folder().toLocalFile()).filePath(m_suggestedName));
}

void FileRequest::accept(const QUrl& file)
{
    // accept, fail and cancel each finish the request once: the first call wins and later ones
    // return here, so finished is emitted at most once.
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_file = file;
    Q_EMIT finished();
}

void FileRequest::fail(const QString& reason)
{
    if (m_finished) {
        return;
    }
    // An empty reason is stored as unknown, so failure() stays non-empty and run still treats the
    // request as failed.
    m_failure = reason.isEmpty() ? QStringLiteral("unknown") : reason;
    m_finished = true;
    Q_EMIT finished();
}

void FileRequest::cancel()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    Q_EMIT finished();
}

QStringList QmlFilePicker::nameFilters(const QStringList& extensions)
{
    // With no extensions any file may be picked; otherwise a single filter lists them all, so json
    // and csv give 支持的文件 (*.json *.csv).
    if (extensions.isEmpty()) {
        return {QStringLiteral("所有文件 (*)")};
    }
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    return {QStringLiteral("支持的文件 (") + patterns.join(u' ') + u')'};
}

QCoro::Task<QUrl> QmlFilePicker::run(FileRequest* request)
{
    QPointer<FileRequest> guard(request);
    Q_EMIT requested(request);
    if (!request->isFinished()) {
        co_await qCoro(request, &FileRequest::finished);
    }
    // A request deleted while waiting reads as a cancel: an empty URL and no failure.
    QUrl file = guard ? guard->file() : QUrl();
    const bool failed = guard && !guard->failure().isEmpty();
    if (guard) {
        guard->deleteLater();
    }
    if (failed) {
        throw StateError(kDialogUnavailable);
    }
    co_return file;
}

QCoro::Task<std::optional<PickedFile>> QmlFilePicker::openFile(QString title, QStringList extensions, QString folder)
{
    const QUrl url
        = co_await run(new FileRequest(false, std::move(title), nameFilters(extensions), {}, std::move(folder), this));
    if (url.isEmpty()) {
        co_return std::nullopt;
    }
    const QString path = url.toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormatError(readFailed(file.errorString()));
    }
    // Only imports open files here: one larger than an import may be is refused before it is read,
    // and reading stops one byte past the limit should the file grow meanwhile.
    ImportLimits::checkFileSize(file.size());
    co_return PickedFile {QFileInfo(path).fileName(), file.read(ImportLimits::kMaxFileBytes + 1)};
}

QCoro::Task<std::optional<QString>> QmlFilePicker::chooseSavePath(QString title, QString suggestedName)
{
    // No name filters are passed here, so the save dialog gets an empty filter list.
    const QUrl url = co_await run(new FileRequest(true, std::move(title), {}, std::move(suggestedName), {}, this));
    if (url.isEmpty()) {
        co_return std::nullopt;
    }
    co_return url.toLocalFile();
}

QCoro::Task<std::optional<QString>> QmlFilePicker::saveFile(QString title, QString suggestedName, QByteArray bytes)
{
    const std::optional<QString> chosen = co_await chooseSavePath(std::move(title), std::move(suggestedName));
    if (!chosen) {
        co_return std::nullopt;
    }
    const QString path = *chosen;
    // Written aside and renamed into place, so a failed write never leaves half a file.
    QSaveFile file(path);
    // The checks run in order, so a short write stops before commit and errorString describes the
    // step that failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw FormatError(writeFailed(file.errorString()));
    }
    co_return path;
}

} // namespace quillkey
