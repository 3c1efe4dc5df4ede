#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillkey {

struct PickedFile
{
    QString name;
    QByteArray bytes;
};

// The native open and save dialogs.
class FilePicker
{
public:
    virtual ~FilePicker() = default;

    // One file of any type (empty list) or of the given extensions (without dots), the dialog
    // starting in `folder` (the usual place when empty); none when cancelled.
    virtual QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList extensions, QString folder) = 0;
    // Saves the bytes under a name the user picks, starting from the suggestion; the saved path,
    // or none when cancelled. A failure to write throws.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QByteArray bytes) = 0;
    // The save dialog alone: the path the user picks, starting from the suggestion, or none when
    // cancelled. Nothing is written (for a caller that writes and checks the file itself).
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedName) = 0;
};

} // namespace quillkey
