#pragma once

#include "platform/device_info.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace quillkey {

// The name the service knows this build's platform by: in device reports and in update checks
// (the service keeps one update policy per platform, so a build must never ask for another
// platform's download).
[[nodiscard]] QString clientPlatform();

// Removes every NUL and carriage return, then trims white space (and U+FEFF) at both ends.
[[nodiscard]] QString cleanProbeText(const QString& text);
// The cleaned text, or "" when it is one of the placeholders firmware writes instead of a real
// identifier ("To be filled by O.E.M.", the all-zero UUID, …; compared in lower case).
[[nodiscard]] QString filterJunkId(const QString& text);

// The output of a system tool as text: UTF-16LE when it starts with a byte-order mark or more than
// a quarter of its first 80 bytes are zero (a final odd byte is dropped, every U+FEFF removed),
// else UTF-8 with malformed bytes replaced by U+FFFD; cleaned either way.
[[nodiscard]] QString decodeProbeOutput(const QByteArray& bytes);

// A stable identifier in UUID form from two hardware identifiers: SHA-256 of the two usable
// values in upper case joined by "|", its first 16 bytes marked as version 4 and RFC 4122
// variant. None when neither value is usable.
[[nodiscard]] std::optional<QString> deriveDeviceId(const QString& first, const QString& second);

// The product name Windows reports still says "10" on Windows 11 (build 22000 and later).
[[nodiscard]] QString windowsProductName(const QString& productName, int buildNumber);

// The captured value of the first "<key>=…" line (key case-insensitive), cleaned; "" without one.
[[nodiscard]] QString probeValue(const QString& output, const QString& key);

// The one-line PowerShell script that prints "UUID=…" and "SERIAL=…" using `queryCommand`
// ("Get-WmiObject -Class" or "Get-CimInstance -ClassName"), and its -EncodedCommand form
// (UTF-16LE, standard Base64).
[[nodiscard]] QString powershellProbeScript(const QString& queryCommand);
[[nodiscard]] QString powershellEncodedCommand(const QString& script);

// Runs one system tool: an executable started directly (no shell), its standard output collected
// and standard error discarded, for at most `limit`. Any problem (cannot start, too slow, non-zero
// exit) gives "".
inline constexpr std::chrono::milliseconds kProbeLimit {20'000};
[[nodiscard]] QCoro::Task<QString> runProbeCommand(
    QString executable, QStringList arguments, std::chrono::milliseconds limit = kProbeLimit);

// How the probe sequence runs a tool; runProbeCommand in the product, a script in tests.
using ProbeRunner = std::function<QCoro::Task<QString>(QString executable, QStringList arguments)>;

// The Windows probe sequence: wmic for the system UUID and the board serial; when these give no
// identifier, PowerShell with Get-WmiObject, then with Get-CimInstance. Gives the last values read.
[[nodiscard]] QCoro::Task<HardwareIds> probeWithWindowsTools(ProbeRunner run);

} // namespace quillkey
