// update-check: asks the service whether a newer or mandatory version of this build exists.
#include "cli_device_info.h"
#include "cloud/update_checker.h"
#include "cloud_options.h"
#include "command.h"

namespace quillkey::cli {

namespace {

const QString kCurrentVersionOption = QStringLiteral("current-version");

QCoro::Task<int> runUpdateCheck(const QStringList& arguments)
{
    const Arguments args(arguments, {kServiceOption, kCurrentVersionOption}, {});
    args.expectPositional(0);
    // This build's own version unless the caller asks about another one.
    const QString version
        = args.has(kCurrentVersionOption) ? args.value(kCurrentVersionOption) : platformDeviceInfo()->appVersion();
    const UpdateChecker checker(endpointFor(args));
    const UpdateInfo info = co_await checker.check(version);
    const UpdateNotice notice = manualCheckNotice(info, version);
    QString text = notice.title + u'\n' + notice.text + u'\n';
    // The manual check keeps a forced update to itself when the service says there is no newer
    // version; a script should still learn that this version may no longer run.
    if (info.forceUpdate && !info.hasUpdate) {
        text += QStringLiteral("此版本需要强制更新。\n");
    }
    printOut(text);
    co_return kExitOk;
}

void addUpdateCommands(CommandTable& table)
{
    table.append({QStringLiteral("update-check"),
        QStringLiteral("update-check [--service URL] [--current-version VERSION]"), runUpdateCheck});
}

const CommandGroup group(60, &addUpdateCommands);

} // namespace

} // namespace quillkey::cli
