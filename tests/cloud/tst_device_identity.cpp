/*
 * Tests the helpers that turn hardware-probe output into a device identifier, then the Windows
 * probe sequence and the real process runner. decodeProbeOutput detects the text encoding of raw
 * tool output, probeValue picks a KEY=value line from that text, filterJunkId drops placeholder
 * values, and deriveDeviceId hashes the two cleaned values into a lower-case version-4 UUID form.
 * probeSequence drives probeWithWindowsTools through a fake ProbeRunner that answers by executable
 * and script and records every call. This checks both the results and the fallback order: wmic,
 * then WMI, then CIM. The runProbeCommand rows start real processes through /bin/sh, so they need
 * a POSIX system.
 */
#include "cloud/device_identity.h"
#include "support/await_task.h"

#include <QRegularExpression>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;

namespace {

// Writes each UTF-16 code unit low byte first, so "A" (0x0041) becomes 41 00. No byte-order mark
// is added, so each row chooses whether to prepend one.
QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    for (const QChar unit : text) {
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    return bytes;
}

// Builds a QStringList from C string literals read as UTF-8, which keeps the expected argument
// lists short.
QStringList args(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts) {
        list.append(QString::fromUtf8(text));
    }
    return list;
}

// One call of the probe sequence: the tool and, for PowerShell, the script it was given.
struct ProbeCall
{
    // Stored exactly as passed to the runner; the check loop tells wmic calls from PowerShell
    // calls by comparing it.
    QString executable;
    QStringList arguments;
    QString script; // decoded -EncodedCommand
};

// Reverses powershellEncodedCommand: it takes the argument after -EncodedCommand, base64-decodes
// it and rebuilds UTF-16LE code units from byte pairs. It returns an empty string when the flag is
// absent or is the last argument, which is what every wmic call records as its script.
QString decodedScript(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("-EncodedCommand"));
    if (at < 0 || at + 1 >= arguments.size()) {
        return {};
    }
    const QByteArray bytes = QByteArray::fromBase64(arguments.at(at + 1).toLatin1());
    QString script;
    // The i + 1 bound drops an unpaired final byte instead of reading past the end; each pair is
    // low byte then high byte, so 41 00 gives 'A'.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        script.append(QChar(static_cast<char16_t>(
            static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i]))));
    }
    return script;
}

} // namespace

class TestDeviceIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A UTF-8 or UTF-16LE byte-order mark decides the encoding outright. Without one, UTF-16LE is
    // chosen only when more than a quarter of the first 80 bytes are zero. Results lose
    // surrounding whitespace and line breaks, and NULs left in UTF-8 text are removed.
    void decodeProbeOutput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        const QString uuid = QStringLiteral("4C4C4544-0042-3510-8052-B4C04F384833");
        QTest::newRow("nothing") << QByteArray() << QString();
        QTest::newRow("utf-8 line") << QByteArray("UUID=abc\r\n") << QStringLiteral("UUID=abc");
        QTest::newRow("utf-8 with byte-order mark") << QByteArray("\xEF\xBB\xBFUUID=abc") << QStringLiteral("UUID=abc");
        // \xC3 opens a two-byte sequence that '(' cannot continue, and \xFF is never valid UTF-8,
        // so each becomes U+FFFD while the rest decodes normally.
        QTest::newRow("bad utf-8 replaced") << QByteArray("UUID=\xC3(x\xFF") << QStringLiteral("UUID=\uFFFD(x\uFFFD");
        // wmic writes UTF-16LE with a byte-order mark and ends its lines in "\r\r\n".
        QTest::newRow("utf-16 with byte-order mark") << QByteArray("\xFF\xFE")
                + utf16le(QStringLiteral("\r\r\n\r\r\nUUID=") + uuid + QStringLiteral("\r\r\n\r\r\n"))
                                                     << QStringLiteral("UUID=") + uuid;
        // No byte-order mark here: the zero high byte of every ASCII character makes half the
        // bytes zero, well above a quarter.
        QTest::newRow("utf-16 by its zero bytes")
            << utf16le(QStringLiteral("SERIAL=ABC123\r\n")) << QStringLiteral("SERIAL=ABC123");
        // The two mark bytes, four text bytes and "X" give an odd length of 7; the unpaired last
        // byte is dropped rather than turned into a character.
        QTest::newRow("utf-16 odd final byte dropped")
            << QByteArray("\xFF\xFE") + utf16le(QStringLiteral("OK")) + QByteArray("X") << QStringLiteral("OK");
        QTest::newRow("utf-16 inner byte-order marks removed")
            << utf16le(QStringLiteral("AB\uFEFFCD\uFEFF")) << QStringLiteral("ABCD");
        // Exactly a quarter of zero bytes is not enough for UTF-16: the NULs are removed from UTF-8.
        QTest::newRow("zeros at a quarter") << QByteArray("ab\0cd\0ef", 8) << QStringLiteral("abcdef");
        // 3 zeros in 8 bytes is 37.5 %, so the bytes are read in pairs: A, B, C, and then "DE"
        // becomes 0x4544, because 'D' (0x44) is the low byte and 'E' (0x45) the high byte.
        QTest::newRow("zeros above a quarter")
            << QByteArray("A\0B\0C\0DE", 8) << QStringLiteral("ABC") + QChar(static_cast<char16_t>(0x4544));
        // Only the first 80 bytes count.
        QTest::newRow("20 of the first 80 zero")
            << QByteArray(60, 'a') + QByteArray(20, '\0') + QByteArray(100, '\0') << QString(60, u'a');
        // 59 'a' and 21 zeros make 21 of 80, just above a quarter, so pairs are read. 29 "aa"
        // pairs give 0x6161 each, the 59th 'a' pairs with a zero to give 'a', and the all-zero
        // units after it do not appear in the result.
        QTest::newRow("21 of the first 80 zero") << QByteArray(59, 'a') + QByteArray(21, '\0') + QByteArray(100, '\0')
                                                 << QString(29, QChar(static_cast<char16_t>(0x6161))) + u'a';
        // All zeros lie beyond the 80-byte sample, so the text is taken as UTF-8 and its 400 NULs
        // are removed.
        QTest::newRow("zeros after the first 80 ignored")
            << QByteArray(80, 'a') + QByteArray(400, '\0') << QString(80, u'a');
    }
    void decodeProbeOutput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(quillkey::decodeProbeOutput(bytes), expected);
    }

    // Every placeholder must come back empty in four spellings: as listed, in upper case, wrapped
    // in space, tab and CRLF, and wrapped in a byte-order mark, a NUL and an ideographic space
    // (U+3000). So matching ignores letter case and runs after that padding is stripped.
    void junkValues()
    {
        const QStringList junk {QString(), QStringLiteral("none"), QStringLiteral("null"),
            QStringLiteral("to be filled by o.e.m."), QStringLiteral("to be filled by oem"),
            QStringLiteral("default string"), QStringLiteral("default"), QStringLiteral("n/a"), QStringLiteral("na"),
            QStringLiteral("unknown"), QStringLiteral("not specified"), QStringLiteral("not available"),
            QStringLiteral("system serial number"), QStringLiteral("0"),
            QStringLiteral("00000000-0000-0000-0000-000000000000"),
            QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff")};
        for (const QString& value : junk) {
            // Any letter case, with the padding tools leave around it.
            for (const QString& written :
                {value, value.toUpper(), QStringLiteral(" \t") + value + QStringLiteral("\r\n"),
                    QChar(0xFEFF) + value + QChar(0) + QChar(0x3000)}) {
                // The failing spelling is printed so a broken variant can be identified.
                QVERIFY2(filterJunkId(written).isEmpty(), qPrintable(written));
            }
        }
    }

    // NUL and CR are removed even inside a value, outer padding including a byte-order mark is
    // trimmed, and inner spaces stay. The near misses "00" and "Default string 2" show that junk
    // is matched on the whole value, not as a prefix.
    void usableValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("kept");
        QTest::newRow("plain") << QStringLiteral("PF2ABCDE") << QStringLiteral("PF2ABCDE");
        QTest::newRow("padding, NUL and CR removed")
            << QStringLiteral("\uFEFF  PF2\rAB\0CD \r\n") << QStringLiteral("PF2ABCD");
        QTest::newRow("inner spaces kept") << QStringLiteral(" Serial 42 ") << QStringLiteral("Serial 42");
        QTest::newRow("near junk: 00") << QStringLiteral("00") << QStringLiteral("00");
        QTest::newRow("near junk: default string 2")
            << QStringLiteral("Default string 2") << QStringLiteral("Default string 2");
    }
    void usableValues()
    {
        QFETCH(QString, raw);
        QFETCH(QString, kept);
        QCOMPARE(filterJunkId(raw), kept);
    }

    // The second assertion shows that both values are cleaned and filtered before hashing: "
    // ABC\r\n" with "none" hashes the same as "abc" with an empty string.
    void deriveDeviceId()
    {
        // The published example: "ABC|" hashed.
        QCOMPARE(quillkey::deriveDeviceId(QStringLiteral("abc"), QString()),
            std::optional<QString>(QStringLiteral("580f9abf-cba2-47ec-a20b-03c85c5e75e2")));
        // Letter case and padding do not matter; order does.
        QCOMPARE(quillkey::deriveDeviceId(QStringLiteral(" ABC\r\n"), QStringLiteral("none")),
            quillkey::deriveDeviceId(QStringLiteral("abc"), QString()));
        // Swapping the two values changes the id, so the values are joined in a fixed order rather
        // than combined symmetrically.
        QVERIFY(quillkey::deriveDeviceId(QStringLiteral("abc"), QStringLiteral("x"))
            != quillkey::deriveDeviceId(QStringLiteral("x"), QStringLiteral("abc")));
        // Version 4, RFC 4122 variant, lower-case 8-4-4-4-12.
        const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        // A UUID-like value, a one-character value and non-ASCII text must each yield the
        // 8-4-4-4-12 form with version nibble 4 and a variant digit of 8, 9, a or b.
        for (const QString& first : {QStringLiteral("4C4C4544-0042-3510-8052-B4C04F384833"), QStringLiteral("x"),
                 QStringLiteral("中文序列号")}) {
            const auto id = quillkey::deriveDeviceId(first, QStringLiteral("SERIAL"));
            QVERIFY(id);
            QVERIFY2(form.match(*id).hasMatch(), qPrintable(*id));
        }
        // Nothing usable: no identifier.
        QCOMPARE(quillkey::deriveDeviceId(QStringLiteral("TO BE FILLED BY O.E.M."), QStringLiteral(" default string")),
            std::nullopt);
        QCOMPARE(quillkey::deriveDeviceId(QString(), QString()), std::nullopt);
        // Upper-case junk on both sides, the all-F UUID and "0", still gives no identifier, just
        // like two empty values.
        QCOMPARE(quillkey::deriveDeviceId(QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), QStringLiteral("0")),
            std::nullopt);
    }

    // The name is rewritten by build number: from 22000 on, every "10" becomes "11", so "LTSC 10"
    // changes too; 21999 and below keep the name, and a name without "10" is unchanged.
    void windowsProductName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Windows 10 build")
            << QStringLiteral("Windows 10 Pro") << 19045 << QStringLiteral("Windows 10 Pro");
        QTest::newRow("last Windows 10 build")
            << QStringLiteral("Windows 10 Pro") << 21999 << QStringLiteral("Windows 10 Pro");
        QTest::newRow("first Windows 11 build")
            << QStringLiteral("Windows 10 Pro") << 22000 << QStringLiteral("Windows 11 Pro");
        QTest::newRow("every 10 replaced") << QStringLiteral("Windows 10 Enterprise LTSC 10") << 26100
                                           << QStringLiteral("Windows 11 Enterprise LTSC 11");
        QTest::newRow("nothing to replace")
            << QStringLiteral("Windows Server 2022") << 22000 << QStringLiteral("Windows Server 2022");
    }
    void windowsProductName()
    {
        QFETCH(QString, name);
        QFETCH(int, build);
        QFETCH(QString, expected);
        QCOMPARE(quillkey::windowsProductName(name, build), expected);
    }

    // probeValue returns the trimmed value of the first line whose key matches without regard to
    // case. An empty value on that first match is returned as empty instead of searching further,
    // and no match gives an empty string.
    void probeValue_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wmic value") << QStringLiteral("\n\nUUID=4C4C4544-0042\r\n\n") << QStringLiteral("UUID")
                                    << QStringLiteral("4C4C4544-0042");
        QTest::newRow("key case-insensitive")
            << QStringLiteral("serialnumber= PF2X \r\n") << QStringLiteral("SerialNumber") << QStringLiteral("PF2X");
        QTest::newRow("first match wins")
            << QStringLiteral("SERIAL=one\nSERIAL=two") << QStringLiteral("SERIAL") << QStringLiteral("one");
        QTest::newRow("empty value") << QStringLiteral("UUID=\r\nSERIAL=x") << QStringLiteral("UUID") << QString();
        QTest::newRow("no match") << QStringLiteral("Access denied") << QStringLiteral("UUID") << QString();
    }
    void probeValue()
    {
        QFETCH(QString, output);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(quillkey::probeValue(output, key), expected);
    }

    // The script is encoded as UTF-16LE and then base64, so "A" gives the bytes 41 00 and the text
    // "QQA=". For both query forms the probe script must match exactly: with errors set to stop,
    // each try block prints its own KEY= line and swallows its failure, so a failing UUID query
    // does not suppress the SERIAL one.
    void powershellEncodedCommand()
    {
        // UTF-16LE "A" is 41 00.
        QCOMPARE(quillkey::powershellEncodedCommand(QStringLiteral("A")), QStringLiteral("QQA="));
        for (const QString& query :
            {QStringLiteral("Get-WmiObject -Class"), QStringLiteral("Get-CimInstance -ClassName")}) {
            const QString script = powershellProbeScript(query);
            QCOMPARE(script,
                QStringLiteral("$ErrorActionPreference=\"Stop\"; try { Write-Output (\"UUID=\" + [string](") + query
                    + QStringLiteral(
                        " Win32_ComputerSystemProduct).UUID) } catch {}; try { Write-Output (\"SERIAL=\" + "
                        "[string](")
                    + query + QStringLiteral(" Win32_BaseBoard).SerialNumber) } catch {}"));
            const QString encoded = quillkey::powershellEncodedCommand(script);
            // Padded base64 is always a multiple of four characters long.
            QCOMPARE(encoded.size() % 4, 0);
            // A round trip through the test's own decoder shows the script is UTF-16LE without a
            // byte-order mark; a mark would appear as a leading U+FEFF and the comparison would
            // fail.
            QCOMPARE(decodedScript({QStringLiteral("-EncodedCommand"), encoded}), script);
        }
    }

    // The Windows probe sequence against a scripted runner.
    void probeSequence_data()
    {
        // Each row scripts the four possible answers and lists the expected calls in order.
        // Probing stops at the first source that yields a usable value, and the returned ids are
        // the cleaned values of the last source read, whether or not they are junk.
        QTest::addColumn<QString>("wmicUuid");
        QTest::addColumn<QString>("wmicSerial");
        QTest::addColumn<QString>("wmiOutput"); // PowerShell with Get-WmiObject
        QTest::addColumn<QString>("cimOutput"); // PowerShell with Get-CimInstance
        QTest::addColumn<QStringList>("calls"); // executable, or the query command for PowerShell
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("serial");

        const QString uuid = QStringLiteral("4C4C4544-0042-3510-8052-B4C04F384833");
        const QStringList wmicOnly {QStringLiteral("wmic"), QStringLiteral("wmic")};
        QTest::newRow("wmic answers") << QStringLiteral("\r\r\nUUID=") + uuid + QStringLiteral("\r\r\n")
                                      << QStringLiteral("SerialNumber=PF2X\r\r\n") << QString() << QString() << wmicOnly
                                      << uuid << QStringLiteral("PF2X");
        // The all-F UUID is junk, but a usable serial is enough to stop after wmic; the UUID is
        // still returned as read, without filtering.
        QTest::newRow("wmic serial alone is enough")
            << QStringLiteral("UUID=FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF") << QStringLiteral("SerialNumber=PF2X")
            << QString() << QString() << wmicOnly << QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")
            << QStringLiteral("PF2X");
        QTest::newRow("wmic junk, WMI answers")
            << QStringLiteral("UUID=FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")
            << QStringLiteral("SerialNumber=Default string")
            << QStringLiteral("UUID=") + uuid + QStringLiteral("\r\nSERIAL=PF2X\r\n") << QString()
            << QStringList {QStringLiteral("wmic"), QStringLiteral("wmic"), QStringLiteral("Get-WmiObject -Class")}
            << uuid << QStringLiteral("PF2X");
        // WMI gives only a junk serial, so CIM is tried. Its lower-case "uuid=" key still matches,
        // and because CIM has no SERIAL line, the serial comes back empty rather than as WMI's
        // junk value.
        QTest::newRow("wmic missing, CIM answers")
            << QString() << QString() << QStringLiteral("SERIAL=To be filled by O.E.M.")
            << QStringLiteral("uuid=") + uuid.toLower() + QStringLiteral("\r\n")
            << QStringList {QStringLiteral("wmic"), QStringLiteral("wmic"), QStringLiteral("Get-WmiObject -Class"),
                   QStringLiteral("Get-CimInstance -ClassName")}
            << uuid.toLower() << QString();
        // Nothing usable anywhere: the last values read, cleaned but not filtered.
        QTest::newRow("nothing usable") << QString() << QString() << QString()
                                        << QStringLiteral(" UUID=  Default String \r\nSERIAL=0\r\n")
                                        << QStringList {QStringLiteral("wmic"), QStringLiteral("wmic"),
                                               QStringLiteral("Get-WmiObject -Class"),
                                               QStringLiteral("Get-CimInstance -ClassName")}
                                        << QStringLiteral("Default String") << QStringLiteral("0");
    }
    void probeSequence()
    {
        QFETCH(QString, wmicUuid);
        QFETCH(QString, wmicSerial);
        QFETCH(QString, wmiOutput);
        QFETCH(QString, cimOutput);
        QFETCH(QStringList, calls);
        QFETCH(QString, uuid);
        QFETCH(QString, serial);

        QList<ProbeCall> seen;
        // wmic gets the UUID answer for a csproduct call and the serial answer otherwise;
        // PowerShell calls are told apart by the query in their decoded script.
        const ProbeRunner runner = [&](QString executable, QStringList arguments) -> QCoro::Task<QString> {
            const ProbeCall call {executable, arguments, decodedScript(arguments)};
            seen.append(call);
            if (executable == u"wmic") {
                co_return arguments.contains(QStringLiteral("csproduct")) ? wmicUuid : wmicSerial;
            }
            co_return call.script.contains(QStringLiteral("Get-WmiObject")) ? wmiOutput : cimOutput;
        };
        // Runs the coroutine to completion, so every call is recorded before the checks below.
        const HardwareIds ids = awaitTask(probeWithWindowsTools(runner));
        QCOMPARE(ids.smbiosUuid, uuid);
        QCOMPARE(ids.boardSerial, serial);

        // Rebuilds the call log in the form of the calls column (the executable for wmic, the
        // query for PowerShell) while checking each call's exact arguments.
        QStringList made;
        for (const ProbeCall& call : std::as_const(seen)) {
            if (call.executable == u"wmic") {
                made.append(call.executable);
                // made already holds this call, so a size of 1 marks the first wmic call, which
                // must be the UUID query.
                const bool first = made.size() == 1;
                QCOMPARE(call.arguments,
                    first ? args({"csproduct", "get", "uuid", "/value"})
                          : args({"baseboard", "get", "serialnumber", "/value"}));
            } else {
                QCOMPARE(call.executable, QStringLiteral("powershell"));
                QCOMPARE(call.arguments.mid(0, 3), args({"-NoProfile", "-NonInteractive", "-EncodedCommand"}));
                // Exactly four arguments: the three fixed flags and the encoded script.
                QCOMPARE(call.arguments.size(), 4);
                const QString query = call.script.contains(QStringLiteral("Get-WmiObject"))
                    ? QStringLiteral("Get-WmiObject -Class")
                    : QStringLiteral("Get-CimInstance -ClassName");
                QCOMPARE(call.script, powershellProbeScript(query));
                made.append(query);
            }
        }
        QCOMPARE(made, calls);
    }

    // The real process runner, with processes made by the shell.
    void runProbeCommand_data()
    {
        // The runner yields decoded standard output only for a normal zero exit. It yields an
        // empty string for a non-zero exit, a signal, a start failure or a timeout, even when
        // output was already written.
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("expected");

        const QString sh = QStringLiteral("/bin/sh");
        QTest::newRow("utf-8 output") << sh << args({"-c", "printf 'UUID=abc\\r\\r\\n'"}) << 20000
                                      << QStringLiteral("UUID=abc");
        // The printf octal escapes write FF FE and then "ID=7\r\n" as UTF-16LE, which decodes and
        // trims to "ID=7".
        QTest::newRow("utf-16 output with byte-order mark")
            << sh << args({"-c", "printf '\\377\\376I\\000D\\000=\\0007\\000\\r\\000\\n\\000'"}) << 20000
            << QStringLiteral("ID=7");
        QTest::newRow("standard error discarded")
            << sh << args({"-c", "echo noise >&2; echo out; echo more noise >&2"}) << 20000 << QStringLiteral("out");
        // /bin/echo receives three separate arguments, so ";" and "$HOME" stay literal and are
        // joined by single spaces.
        QTest::newRow("arguments are not run by a shell")
            << QStringLiteral("/bin/echo") << args({"a;", "echo", "$HOME"}) << 20000 << QStringLiteral("a; echo $HOME");
        QTest::newRow("non-zero exit") << sh << args({"-c", "echo UUID=abc; exit 3"}) << 20000 << QString();
        QTest::newRow("killed by a signal") << sh << args({"-c", "echo UUID=abc; kill -9 $$"}) << 20000 << QString();
        QTest::newRow("cannot start") << QStringLiteral("/nonexistent/wmic") << QStringList() << 20000 << QString();
        // Standard input is closed: a tool that reads it ends instead of waiting (the 20 s limit
        // would outlast the test's own wait).
        QTest::newRow("no input") << QStringLiteral("/bin/cat") << QStringList() << 20000 << QString();
        // Far beyond the test's wait unless the shortened limit ends it.
        QTest::newRow("hangs past the limit") << sh << args({"-c", "echo UUID=abc; exec sleep 60"}) << 300 << QString();
    }
    // The test waits at most 10 s, so the no-input row and the 300 ms row pass only if the runner
    // ends those processes itself.
    void runProbeCommand()
    {
        QFETCH(QString, executable);
        QFETCH(QStringList, arguments);
        QFETCH(int, limitMs);
        QFETCH(QString, expected);
        const QString output
            = awaitTask(quillkey::runProbeCommand(executable, arguments, std::chrono::milliseconds(limitMs)), 10000);
        QCOMPARE(output, expected);
    }
};

// Runs the test object without a GUI application; the moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestDeviceIdentity)
#include "tst_device_identity.moc"
