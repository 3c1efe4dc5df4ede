#pragma once

#include "platform/file_picker.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// One open or save dialog, handed to the window's file dialog.
class FileRequest : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the file picker")
    Q_PROPERTY(bool saving READ saving CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(QString suggestedName READ suggestedName CONSTANT)
    Q_PROPERTY(QUrl suggestedUrl READ suggestedUrl CONSTANT)
    Q_PROPERTY(QUrl folder READ folder CONSTANT)

public:
    // An empty `folder` starts the dialog in the user's documents folder.
    FileRequest(
        bool saving, QString title, QStringList nameFilters, QString suggestedName, QString folder, QObject* parent);

    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] const QString& title() const { return m_title; }
    // The dialog's own button: "保存" when saving (the dialog would say "打开" either way).
    [[nodiscard]] QString acceptLabel() const;
    [[nodiscard]] const QStringList& nameFilters() const { return m_nameFilters; }
    [[nodiscard]] const QString& suggestedName() const { return m_suggestedName; }
    // The suggested name in the folder the dialog starts in.
    [[nodiscard]] QUrl suggestedUrl() const;
    // Where the dialog starts: the requested folder, else the user's documents folder.
    [[nodiscard]] QUrl folder() const;
    [[nodiscard]] bool isFinished() const { return m_finished; }
    [[nodiscard]] const QUrl& file() const { return m_file; }
    // Why the window could not show a dialog; empty unless fail() was called.
    [[nodiscard]] const QString& failure() const { return m_failure; }

    Q_INVOKABLE void accept(const QUrl& file);
    Q_INVOKABLE void cancel();
    // The window has no working file dialog: the picker's caller gets an error instead of a file.
    Q_INVOKABLE void fail(const QString& reason);

Q_SIGNALS:
    void finished();

private:
    bool m_saving;
    QString m_title;
    QStringList m_nameFilters;
    QString m_suggestedName;
    QString m_folder;
    QUrl m_file;
    QString m_failure;
    bool m_finished = false;
};

// The app's file picker on the platform's file dialogs (through QtQuick.Dialogs).
class QmlFilePicker : public QObject, public FilePicker
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")

public:
    using QObject::QObject;

    static inline const QString kDialogUnavailable = QStringLiteral("无法打开文件对话框。");

    QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList extensions, QString folder) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QByteArray bytes) override;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedName) override;

    // "图片 (*.png *.jpg)" style filters for the dialog; none for any file.
    [[nodiscard]] static QStringList nameFilters(const QStringList& extensions);

Q_SIGNALS:
    void requested(quillkey::FileRequest* request);

private:
    QCoro::Task<QUrl> run(FileRequest* request);
};

} // namespace quillkey
