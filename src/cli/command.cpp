/*
 * Parses a command's arguments, writes UTF-8 text to standard output and standard error, and keeps
 * the registry of command groups. Each group file defines a static CommandGroup, which appends its
 * order and add function when the program starts. addRegisteredCommands later sorts these by order
 * and lets each group append its commands to the table.
 */
#include "command.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace quillkey::cli {

// Anything not starting with "--", and "--" itself, is positional. For example, ["a@b", "--wait",
// "5", "--resend"] with option wait and flag resend gives positional [a@b], wait=5 and flag
// resend. Flags are looked up before options. A repeated option keeps its last value.
Arguments::Arguments(const QStringList& arguments, const QSet<QString>& options, const QSet<QString>& flags)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QStringLiteral("--")) || argument == u"--") {
            m_positional.append(argument);
            continue;
        }
        const QString name = argument.mid(2);
        if (flags.contains(name)) {
            m_flags.insert(name);
        } else if (options.contains(name)) {
            // An option given as the last argument has nothing after it to take.
            if (i + 1 >= arguments.size()) {
                throw UsageError("option --" + name.toStdString() + " needs a value");
            }
            // The next argument is taken as the value even when it starts with "--".
            m_values.insert(name, arguments[++i]);
        } else {
            throw UsageError("unknown option " + argument.toStdString());
        }
    }
}

QString Arguments::required(const QString& option) const
{
    if (!has(option)) {
        throw UsageError("missing --" + option.toStdString());
    }
    return value(option);
}

qint64 Arguments::integer(const QString& option, qint64 fallback) const
{
    if (!has(option)) {
        return fallback;
    }
    bool ok = false;
    const qint64 number = value(option).toLongLong(&ok);
    // An empty value, or one like "5s", fails to convert.
    if (!ok) {
        throw UsageError("--" + option.toStdString() + " needs an integer");
    }
    return number;
}

void Arguments::expectPositional(qsizetype count) const
{
    if (m_positional.size() != count) {
        throw UsageError("expected " + std::to_string(count) + " argument(s)");
    }
}

void printOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushing after every write keeps standard output and standard error in the order they were
    // written, so a prompt shows before input is read.
    std::fflush(stdout);
}

void printErr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QByteArray readAllStdin()
{
    // Reads until end of input and keeps the bytes unchanged.
    std::string data {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

namespace {

// A function-local static exists before the first CommandGroup constructor in any file runs,
// whatever order the files' statics are initialised in.
QList<std::pair<int, void (*)(CommandTable&)>>& commandGroups()
{
    static QList<std::pair<int, void (*)(CommandTable&)>> groups;
    return groups;
}

} // namespace

CommandGroup::CommandGroup(int order, void (*add)(CommandTable&))
{
    commandGroups().append({order, add});
}

void addRegisteredCommands(CommandTable& table)
{
    // Sorts a copy, so the registry keeps its registration order. stable_sort also keeps that
    // order among groups with equal numbers.
    auto groups = commandGroups();
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& group : groups) {
        group.second(table);
    }
}

} // namespace quillkey::cli
