// quillkey-cli: a thin command-line face over the app's libraries, for scripting and for checking
// the formats from outside.
#include "build_info.h"
#include "command.h"
#include "core/errors.h"
#include "core_commands.h"
#include "transfer_commands.h"
#include "vault_commands.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

using namespace quillkey;
using namespace quillkey::cli;

namespace {

// Groups add their commands in this order. printUsage lists them in the same order, and main's
// lookup takes the first command whose name matches.
CommandTable commandTable()
{
    CommandTable table;
    addCoreCommands(table);
    addVaultCommands(table);
    addTransferCommands(table);
    addRegisteredCommands(table);
    return table;
}

// Runs a command's coroutine to its end. QCoro::waitFor would hang on an exception, so the failure
// is carried out of the coroutine by hand and rethrown here.
int runToCompletion(QCoro::Task<int> command)
{
    QEventLoop loop;
    bool done = false;
    // Starts as failure and is overwritten only when the command returns a value.
    int status = kExitFailure;
    std::exception_ptr failure;
    auto drive = [&]() -> QCoro::Task<> {
        try {
            status = co_await std::move(command);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    // The task starts at once and may finish without ever suspending, which sets done before the
    // loop exists. exec() is then skipped, because a quit() called before exec() would not stop a
    // loop started later. The driver variable keeps the task alive until the loop ends.
    const QCoro::Task<> driver = drive();
    if (!done) {
        loop.exec();
    }
    if (failure) {
        // Rethrowing here lets main's handlers treat a failure inside the coroutine exactly like
        // one thrown directly.
        std::rethrow_exception(failure);
    }
    return status;
}

void printUsage(const CommandTable& table)
{
    // Usage goes to standard error, whether it is asked for or shown after a mistake.
    QString text = QStringLiteral("usage: quillkey-cli <command> [arguments]\n\ncommands:\n");
    for (const Command& command : table) {
        text += QStringLiteral("  ") + command.usage + u'\n';
    }
    printErr(text);
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillkey"));
    QCoreApplication::setOrganizationName(QStringLiteral("quillkey"));

    const CommandTable table = commandTable();
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // --version counts only as the sole argument. "--version x" falls through to the command
    // lookup and fails as an unknown command.
    if (arguments.size() == 1 && arguments.constFirst() == u"--version") {
        printOut(QStringLiteral("quillkey-cli %1 (build %2, %3)\n")
                     .arg(QStringLiteral(QUILLKEY_BUILD_VERSION), QStringLiteral(QUILLKEY_BUILD_NUMBER),
                         QStringLiteral(QUILLKEY_BUILD_ID)));
        return kExitOk;
    }
    if (arguments.isEmpty() || arguments.constFirst() == u"--help" || arguments.constFirst() == u"help") {
        printUsage(table);
        // Running with no arguments is a usage error, while asking for help explicitly exits
        // successfully.
        return arguments.isEmpty() ? kExitUsage : kExitOk;
    }
    // After this, arguments holds only the command's own arguments.
    const QString name = arguments.takeFirst();
    const auto command
        = std::find_if(table.cbegin(), table.cend(), [&name](const Command& c) { return c.name == name; });
    if (command == table.cend()) {
        printErr(QStringLiteral("quillkey-cli: unknown command %1\n").arg(name));
        printUsage(table);
        return kExitUsage;
    }
    try {
        // An exception from the command reaches these handlers through runToCompletion, whether it
        // is raised before or after the command first suspends.
        return runToCompletion(command->run(arguments));
    } catch (const UsageError& e) {
        // A UsageError prints its message together with this command's usage line. Any other
        // std::exception prints only errorText and ends with kExitFailure.
        printErr(QStringLiteral("quillkey-cli %1: %2\nusage: quillkey-cli %3\n")
                     .arg(name, QString::fromUtf8(e.what()), command->usage));
        return kExitUsage;
    } catch (const std::exception& e) {
        printErr(errorText(e) + u'\n');
        return kExitFailure;
    }
}
