#pragma once

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "transfer/file_export.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace quillkey {

class QrCode;
class FilePicker;
class Navigator;
class VaultStore;

// The export the settings row "导出账户" starts: the chooser, then the chosen QR page or file.
namespace ExportFlow {

// What the export reaches; all of it belongs to the app and outlives the screen.
struct Services
{
    VaultStore& store;
    Dialogs& dialogs;
    Navigator& navigator;
    FilePicker& files;
    Clock clock = systemClock();
    // Paints a code as the page draws it, for the check before the page is shown; the default is
    // QrCode::toImage at a device-pixel ratio of 2 (tests damage it).
    std::function<QImage(const QrCode& symbol)> paintCode = {};
    // Puts an export file's bytes on the disk; the default writes them as they are.
    FileExport::Writer writeFile = {};
};

// The chooser's options, in the order it shows them.
enum class Target { GoogleQr, StandardQr, AegisJson, QuillkeyJson, OtpauthText };

// The chooser's five options ("Google 验证器迁移二维码", "微软 / 标准二维码", "Aegis JSON 备份",
// "岚钥 JSON 备份", "otpauth 文本文件") with their icons.
[[nodiscard]] QList<ChoiceOption> chooserOptions();

// The chooser "导出账户", then the chosen export; "取消" ends it. Failures are shown as "导出失败"
// with their text; nothing is shown once `screen` is gone. Never throws.
QCoro::Task<> run(Services services, QPointer<QObject> screen);

// One export without the chooser: a QR page is built, encoded, each code read back from its picture
// and pushed (completing when it closes), a file goes through the save dialog and is read back
// before it takes its place. Never throws.
QCoro::Task<> runTarget(Target target, Services services, QPointer<QObject> screen);

} // namespace ExportFlow

} // namespace quillkey
