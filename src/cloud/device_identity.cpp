/*
 * Derives a device identifier from hardware serials read by running system tools.
 * probeWithWindowsTools asks wmic first and then PowerShell through an encoded script, reads each
 * output with probeValue and lets deriveDeviceId decide whether it has enough. runProbeCommand
 * runs each tool under a deadline by awaiting ProcessEnd and decodes its output with
 * decodeProbeOutput. The cleaning helpers strip NULs, carriage returns, spaces and byte order
 * marks and drop placeholder serials, so those never feed the hash.
 */
#include "cloud/device_identity.h"

#include "platform/windows/product_name.h"

#include <QCoro/QCoroProcess>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <array>
#include <coroutine>
#include <memory>
#include <utility>

namespace quillkey {

QString clientPlatform()
{
#ifdef Q_OS_WIN
    // Chosen at compile time: every non-Windows build reports linux.
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

namespace {

bool isTrimmed(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

} // namespace

QString cleanProbeText(const QString& text)
{
    QString cleaned = text;
    // NULs and carriage returns are removed anywhere in the text; only whitespace and U+FEFF are
    // trimmed from the ends.
    cleaned.remove(QChar(0x0000));
    cleaned.remove(QChar(0x000D));
    qsizetype begin = 0;
    qsizetype end = cleaned.size();
    while (begin < end && isTrimmed(cleaned.at(begin))) {
        ++begin;
    }
    while (end > begin && isTrimmed(cleaned.at(end - 1))) {
        --end;
    }
    return cleaned.mid(begin, end - begin);
}

QString filterJunkId(const QString& text)
{
    // Placeholder values firmware fills in; the comparison runs after cleaning and lower-casing,
    // so " Default String\r" counts as empty too.
    static const std::array<QStringView, 16> junk {u"", u"none", u"null", u"to be filled by o.e.m.",
        u"to be filled by oem", u"default string", u"default", u"n/a", u"na", u"unknown", u"not specified",
        u"not available", u"system serial number", u"0", u"00000000-0000-0000-0000-000000000000",
        u"ffffffff-ffff-ffff-ffff-ffffffffffff"};
    QString cleaned = cleanProbeText(text);
    const QString lower = cleaned.toLower();
    for (const QStringView value : junk) {
        if (lower == value) {
            return {};
        }
    }
    return cleaned;
}

QString decodeProbeOutput(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return {};
    }
    // Only the first 80 bytes are sampled: UTF-16LE text such as "UUID=" has a zero every second
    // byte, so zeros above a quarter of the sample, or a leading FF FE, select UTF-16LE, while
    // plain ASCII has none.
    const QByteArrayView head(bytes.constData(), std::min<qsizetype>(bytes.size(), 80));
    const auto zeros = std::count(head.begin(), head.end(), '\0');
    const bool byteOrderMark = bytes.startsWith("\xFF\xFE");
    if (!byteOrderMark && zeros * 4 <= head.size()) {
        return cleanProbeText(QString::fromUtf8(bytes));
    }
    QString text;
    text.reserve(bytes.size() / 2);
    // Bytes are paired low then high; an odd last byte is dropped.
    for (qsizetype j = 0; j + 1 < bytes.size(); j += 2) {
        const auto low = static_cast<unsigned char>(bytes.at(j));
        const auto high = static_cast<unsigned char>(bytes.at(j + 1));
        text.append(QChar(static_cast<char16_t>(high << 8 | low)));
    }
    text.remove(QChar(0xFEFF));
    return cleanProbeText(text);
}

std::optional<QString> deriveDeviceId(const QString& first, const QString& second)
{
    // Upper-casing makes the same serial in different letter case give the same identifier; one
    // empty value is still used, hashed as an empty part.
    const QString a = filterJunkId(first).toUpper();
    const QString b = filterJunkId(second).toUpper();
    if (a.isEmpty() && b.isEmpty()) {
        return std::nullopt;
    }
    // The "|" separator keeps ("AB","C") and ("A","BC") apart. The first 16 bytes of SHA-256 get
    // the version nibble set to 4 and the variant bits to 10, so the result reads as a version-4
    // UUID in the usual 8-4-4-4-12 hex groups.
    QByteArray digest = QCryptographicHash::hash((a + u'|' + b).toUtf8(), QCryptographicHash::Sha256).left(16);
    digest[6] = static_cast<char>((static_cast<unsigned char>(digest[6]) & 0x0F) | 0x40);
    digest[8] = static_cast<char>((static_cast<unsigned char>(digest[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(digest.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-'
        + hex.mid(20, 12);
}

QString windowsProductName(const QString& productName, int buildNumber)
{
    // One rule with the Windows backend's device information, which has no Qt.
    return QString::fromStdU16String(quillkey::windowsProductName<char16_t>(productName.toStdU16String(), buildNumber));
}

QString probeValue(const QString& output, const QString& key)
{
    // The key is escaped so it matches literally, letter case ignored, and the value runs to the
    // end of its line; only the first match counts, so "\r\nUUID=ABC\r\n" gives ABC.
    const QRegularExpression pattern(
        QRegularExpression::escape(key) + QStringLiteral("=([^\\r\\n]*)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(output);
    return match.hasMatch() ? cleanProbeText(match.captured(1)) : QString();
}

QString powershellProbeScript(const QString& queryCommand)
{
    // Each property is read in its own try, so a failing query still lets the other line be
    // written; COMMAND is replaced by the chosen query command.
    QString script = QStringLiteral("$ErrorActionPreference=\"Stop\"; try { Write-Output (\"UUID=\" + [string](COMMAND "
                                    "Win32_ComputerSystemProduct).UUID) } catch {}; try { Write-Output (\"SERIAL=\" + "
                                    "[string](COMMAND Win32_BaseBoard).SerialNumber) } catch {}");
    return script.replace(QStringLiteral("COMMAND"), queryCommand);
}

QString powershellEncodedCommand(const QString& script)
{
    // -EncodedCommand takes Base64 of UTF-16LE, so each code unit is written low byte first, and
    // the script's double quotes need no quoting on the command line.
    QByteArray utf16le;
    utf16le.reserve(script.size() * 2);
    for (const QChar unit : script) {
        utf16le.append(static_cast<char>(unit.unicode() & 0xFF));
        utf16le.append(static_cast<char>(unit.unicode() >> 8));
    }
    return QString::fromLatin1(utf16le.toBase64());
}

namespace {

// Resumes its coroutine once the process is no longer running (ended, or failed to start, which
// sends neither "started" nor "finished") or the deadline has passed, whichever comes first. The
// resumption is posted, so the coroutine never continues inside one of the process's signals.
class ProcessEnd
{
public:
    ProcessEnd(QProcess& process, const QDeadlineTimer& deadline)
        : m_process(process)
        , m_deadline(deadline)
    { }

    [[nodiscard]] bool await_ready() const { return m_process.state() == QProcess::NotRunning; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_handle = handle;
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        // The timer and a change to NotRunning both go through resumeLater, which disconnects the
        // state handler and stops the timer, so the coroutine is resumed once.
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { resumeLater(); });
        m_stateChanged = QObject::connect(&m_process, &QProcess::stateChanged, [this](QProcess::ProcessState state) {
            if (state == QProcess::NotRunning) {
                resumeLater();
            }
        });
        // Waits only for what remains of the caller's deadline, never a negative time.
        m_timer->start(std::chrono::milliseconds(std::max<qint64>(m_deadline.remainingTime(), 0)));
    }
    void await_resume() const { }

private:
    void resumeLater()
    {
        QObject::disconnect(m_stateChanged);
        m_timer->stop();
        QTimer::singleShot(0, [handle = m_handle] { handle.resume(); });
    }

    QProcess& m_process;
    QDeadlineTimer m_deadline;
    std::unique_ptr<QTimer> m_timer;
    QMetaObject::Connection m_stateChanged;
    std::coroutine_handle<> m_handle;
};

} // namespace

QCoro::Task<QString> runProbeCommand(QString executable, QStringList arguments, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    // Nothing to read from us (PowerShell would wait for input) and nothing wanted from stderr.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    co_await ProcessEnd(process, deadline);
    // Still running means the deadline passed: the process is killed and given up to five seconds
    // to stop, so the QProcess is not destroyed while its child runs, and the probe reports
    // nothing.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        co_await ProcessEnd(process, QDeadlineTimer(std::chrono::seconds(5)));
        co_return QString();
    }
    // A failed start, a crash or a nonzero exit code all give "" instead of partial output.
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        co_return QString();
    }
    co_return decodeProbeOutput(process.readAllStandardOutput());
}

QCoro::Task<HardwareIds> probeWithWindowsTools(ProbeRunner run)
{
    // Argument lists are built outside the co_await expressions: g++ 12 cannot keep an
    // initializer list alive across a suspension.
    const QString wmic = QStringLiteral("wmic");
    QStringList arguments;
    arguments << QStringLiteral("csproduct") << QStringLiteral("get") << QStringLiteral("uuid")
              << QStringLiteral("/value");
    HardwareIds ids;
    // wmic with /value prints KEY=value lines, which probeValue reads.
    ids.smbiosUuid = probeValue(co_await run(wmic, arguments), QStringLiteral("UUID"));
    arguments.clear();
    arguments << QStringLiteral("baseboard") << QStringLiteral("get") << QStringLiteral("serialnumber")
              << QStringLiteral("/value");
    ids.boardSerial = probeValue(co_await run(wmic, arguments), QStringLiteral("SerialNumber"));
    // One usable value is enough to stop; when no tool yields one, the ids of the last PowerShell
    // run are returned, possibly both empty.
    if (deriveDeviceId(ids.smbiosUuid, ids.boardSerial)) {
        co_return ids;
    }
    // wmic is gone from recent Windows; PowerShell's two query commands cover old and new systems.
    QStringList queries;
    queries << QStringLiteral("Get-WmiObject -Class") << QStringLiteral("Get-CimInstance -ClassName");
    for (const QString& query : std::as_const(queries)) {
        arguments.clear();
        arguments << QStringLiteral("-NoProfile") << QStringLiteral("-NonInteractive")
                  << QStringLiteral("-EncodedCommand") << powershellEncodedCommand(powershellProbeScript(query));
        const QString output = co_await run(QStringLiteral("powershell"), arguments);
        ids.smbiosUuid = probeValue(output, QStringLiteral("UUID"));
        ids.boardSerial = probeValue(output, QStringLiteral("SERIAL"));
        if (deriveDeviceId(ids.smbiosUuid, ids.boardSerial)) {
            break;
        }
    }
    co_return ids;
}

} // namespace quillkey
