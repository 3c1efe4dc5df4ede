#pragma once

#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

namespace quillkey {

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
};

// The chooser's options, in the order it shows them.
enum class Target { GoogleQr, StandardQr, AegisJson, QuillkeyJson, OtpauthText };

// The chooser's five options ("Google 验证器迁移二维码", "微软 / 标准二维码", "Aegis JSON 备份",
// "岚钥 JSON 备份", "otpauth 文本文件") with their icons.
[[nodiscard]] QList<ChoiceOption> chooserOptions();

// The chooser "导出账户", then the chosen export; "取消" ends it. Failures are shown as "导出失败"
// with their text; nothing is shown once `screen` is gone. Never throws.
QCoro::Task<> run(Services services, QPointer<QObject> screen);

// One export without the chooser: a QR page is built, encoded and pushed (completing when it
// closes), a file goes through the save dialog. Never throws.
QCoro::Task<> runTarget(Target target, Services services, QPointer<QObject> screen);

} // namespace ExportFlow

} // namespace quillkey
