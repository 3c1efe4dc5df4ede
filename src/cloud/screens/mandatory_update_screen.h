#pragma once

#include "cloud/update_checker.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillkey {

class Dialogs;
class UrlLauncher;

// Fills the window while the service refuses this version: what is required, where to get it, and
// "我已更新，重新检查". It offers no way past it; only an answer without a forced update lifts it.
class MandatoryUpdateScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the startup gate")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(bool canOpenDownload READ canOpenDownload CONSTANT)

public:
    struct Services
    {
        Dialogs& dialogs;
        UrlLauncher& urls;
    };

    MandatoryUpdateScreen(UpdateInfo update, QString currentVersion, Services services, std::function<void()> recheck,
        QObject* parent = nullptr);

    [[nodiscard]] static QString title() { return QStringLiteral("需要更新后继续使用"); }
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] bool canOpenDownload() const;

    // "打开下载地址"
    Q_INVOKABLE void openDownload();
    // "我已更新，重新检查": stays available while a check runs; the latest answer wins.
    Q_INVOKABLE void recheck();

    QCoro::Task<> openDownloadFlow();

private:
    UpdateInfo m_update;
    QString m_text;
    Services m_services;
    std::function<void()> m_recheck;
};

} // namespace quillkey
