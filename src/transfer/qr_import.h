#pragma once

#include "google_batch_collector.h"
#include "import_context.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace quillkey {

class FilePicker;

// The home screen's import of QR codes from image files. Owns the collector of Google migration
// groups, so a group can be scanned image by image.
class QrImport
{
public:
    explicit QrImport(Clock clock = systemClock())
        : m_collector(std::move(clock))
    { }

    // The whole flow after the screen has set its busy flag: pick an image ("png", "jpg", "jpeg",
    // "webp"), read its code, import it. A failure is shown as the alert "导入失败" while the screen
    // is shown; cancelling shows nothing. Never throws.
    [[nodiscard]] QCoro::Task<> run(FilePicker& files, ImportContext ctx);

    // Imports the text of a scanned code: an otpauth link at once (no alert, also when it is a
    // duplicate), a migration link through the collector. Throws FormatError.
    [[nodiscard]] QCoro::Task<> handleText(QString text, ImportContext ctx);

    [[nodiscard]] GoogleBatchCollector& collector() { return m_collector; }

private:
    GoogleBatchCollector m_collector;
};

} // namespace quillkey
