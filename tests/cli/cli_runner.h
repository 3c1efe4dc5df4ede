#pragma once

#include <QProcess>
#include <QStringList>
#include <QTest>

namespace quillkey::test {

struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    [[nodiscard]] QString outText() const { return QString::fromUtf8(out); }
    [[nodiscard]] QString errText() const { return QString::fromUtf8(err); }
};

// Runs a program to its end (at most `limitMs`) and returns what it printed. This process's event
// loop keeps running meanwhile, so a server of the test itself can answer the program.
inline CliResult runProgram(
    const QString& program, const QStringList& arguments, const QByteArray& input = {}, int limitMs = 60000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, limitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
        process.readAllStandardError()};
}

} // namespace quillkey::test
