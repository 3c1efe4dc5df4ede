/*
 * Registers the code and base32 commands, two coroutines that parse their options with Arguments,
 * call the core TOTP generator or Base32 codec, and print to standard output. The code command
 * builds its clock before the generator, so --at fixes the instant the generator sees. base32
 * reads all of standard input first and only then picks its operation.
 */
#include "core_commands.h"

#include "core/base32.h"
#include "core/totp_generator.h"

namespace quillkey::cli {

namespace {

QCoro::Task<int> runCode(const QStringList& arguments)
{
    const Arguments args(arguments,
        {QStringLiteral("secret"), QStringLiteral("algorithm"), QStringLiteral("digits"), QStringLiteral("period"),
            QStringLiteral("at")},
        {QStringLiteral("verbose")});
    args.expectPositional(0);
    const QString secret = args.required(QStringLiteral("secret"));
    const QString algorithm
        = args.has(QStringLiteral("algorithm")) ? args.value(QStringLiteral("algorithm")) : QStringLiteral("SHA1");
    // When the options are absent, digits defaults to 6 and period to 30. Neither value is
    // range-checked here; the generator receives them as given.
    const auto digits = static_cast<int>(args.integer(QStringLiteral("digits"), 6));
    const auto period = static_cast<int>(args.integer(QStringLiteral("period"), 30));
    Clock clock = systemClock();
    if (args.has(QStringLiteral("at"))) {
        // --at takes Unix seconds while the clock yields milliseconds, so --at 59 becomes 59000.
        // The lambda returns that same instant on every call, so the code and the seconds left
        // agree.
        const qint64 atMs = args.integer(QStringLiteral("at"), 0) * 1000;
        clock = [atMs] { return atMs; };
    }
    const TotpGenerator generator(clock);
    QString line = generator.generate(secret, period, digits, algorithm);
    if (args.flag(QStringLiteral("verbose"))) {
        // With --verbose the seconds left in the current period follow the code after one space.
        // They are computed from the same clock, fixed or system, that produced the code.
        line += u' ' + QString::number(generator.remainingSeconds(period));
    }
    printOut(line + u'\n');
    co_return kExitOk;
}

QCoro::Task<int> runBase32(const QStringList& arguments)
{
    const Arguments args(arguments, {}, {});
    args.expectPositional(1);
    const QString operation = args.positional().constFirst();
    const QByteArray input = readAllStdin();
    // Encoding takes the raw stdin bytes unchanged, so a trailing line break in the input is
    // encoded as well.
    if (operation == u"encode") {
        printOut(Base32::encode(input) + u'\n');
        co_return kExitOk;
    }
    // Decoders read text: a trailing line break from the shell is not part of it.
    QString text = QString::fromUtf8(input);
    while (text.endsWith(u'\n') || text.endsWith(u'\r')) {
        text.chop(1);
    }
    QByteArray bytes;
    if (operation == u"decode-strict") {
        bytes = Base32::decodeStrict(text);
    } else if (operation == u"decode-for-code") {
        bytes = Base32::decodeForCode(text);
    } else {
        // An unknown operation is rejected only after stdin has been read to its end.
        throw UsageError("unknown base32 operation " + operation.toStdString());
    }
    // Decoded bytes need not be text, so they are written raw with fwrite and no line break is
    // added.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    co_return kExitOk;
}

} // namespace

void addCoreCommands(CommandTable& table)
{
    table.append({QStringLiteral("code"),
        QStringLiteral("code --secret S [--algorithm A] [--digits D] [--period P] [--at UNIX_SECONDS] [--verbose]"),
        runCode});
    table.append({QStringLiteral("base32"),
        QStringLiteral("base32 encode|decode-strict|decode-for-code  (reads stdin)"), runBase32});
}

} // namespace quillkey::cli
