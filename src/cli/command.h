#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace quillkey::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A command line that does not fit the command's usage (exit status 2).
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The arguments after the command name: "--name value" options, "--name" flags and positionals.
class Arguments
{
public:
    // Throws UsageError for an option or flag the command does not know, or an option without a value.
    Arguments(const QStringList& arguments, const QSet<QString>& options, const QSet<QString>& flags);

    [[nodiscard]] bool has(const QString& option) const { return m_values.contains(option); }
    [[nodiscard]] QString value(const QString& option) const { return m_values.value(option); }
    // The value of a required option; throws UsageError when it is absent.
    [[nodiscard]] QString required(const QString& option) const;
    // An optional integer option; throws UsageError when it is not an integer.
    [[nodiscard]] qint64 integer(const QString& option, qint64 fallback) const;
    [[nodiscard]] bool flag(const QString& name) const { return m_flags.contains(name); }
    [[nodiscard]] const QStringList& positional() const { return m_positional; }
    // Exactly `count` positionals, or UsageError.
    void expectPositional(qsizetype count) const;

private:
    QHash<QString, QString> m_values;
    QSet<QString> m_flags;
    QStringList m_positional;
};

struct Command
{
    QString name;
    QString usage;
    // Returns the exit status. FormatError/StateError and other failures are caught by the caller
    // and printed as their display text with exit status 1.
    std::function<QCoro::Task<int>(const QStringList& arguments)> run;
};

using CommandTable = QList<Command>;

// Command groups that live in their own file register themselves here, so adding a group means
// adding one file. `order` places the group in the usage listing (lower first).
struct CommandGroup
{
    CommandGroup(int order, void (*add)(CommandTable&));
};
void addRegisteredCommands(CommandTable& table);

// Output helpers: UTF-8 on stdout and stderr.
void printOut(const QString& text);
void printErr(const QString& text);
[[nodiscard]] QByteArray readAllStdin();

} // namespace quillkey::cli
