// Peak memory and time of `quillkey-cli parse` on the largest valid import files of each format
// (near the 32 MB limit, 10,000 accounts): an Aegis export with icons, the own backup, an otpauth
// text file and one migration link. Each file is also compared with the smallest file of its kind,
// which gives what the program takes for itself (the baseline). An import should peak at no more
// than the baseline plus four times the file's size; the counter `x_file` is
// (peak - baseline) / file size.
//
// QUILLKEY_BENCH_CLI=<path> measures another build of quillkey-cli (an older one, side by side).
#include "transfer/large_import_files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

const char* const kMeasureFlag = "--measure-child";

// `bench_import_memory --measure-child PROGRAM ARGS...`: runs the program with its output thrown
// away and prints its exit status and peak resident memory (KiB). A fresh small process measures,
// since Linux counts the peak of the process that starts a child towards the child's.
int measureChild(char** argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return 127;
    }
    rusage usage {};
    int status = 0;
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return 127;
    }
    std::printf("%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss);
    return 0;
}

QString cli()
{
    const QString other = qEnvironmentVariable("QUILLKEY_BENCH_CLI");
    return other.isEmpty() ? QStringLiteral(QUILLKEY_CLI_PATH) : other;
}

// Peak resident memory of `quillkey-cli parse PATH` in KiB, or -1 when it did not succeed.
long peakOfParse(const QString& path)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(),
        {QString::fromLatin1(kMeasureFlag), cli(), QStringLiteral("parse"), path});
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    return fields.size() == 2 && fields[0] == "0" ? fields[1].toLong() : -1;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void parsePeakMemory(benchmark::State& state)
{
    const auto index = static_cast<qsizetype>(state.range(0));
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("large"));
    const QString smallest = dir.filePath(QStringLiteral("smallest"));
    qint64 size = 0;
    {
        const quillkey::test::large::LargeFile file = quillkey::test::large::all().at(index);
        state.SetLabel(file.name.toStdString());
        size = file.content.size();
        if (!writeFile(large, file.content)
            || !writeFile(smallest, quillkey::test::large::all(1, 1024).at(index).content)) {
            state.SkipWithError("cannot write the files");
            return;
        }
    }
    long baseline = 0;
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        baseline = peakOfParse(smallest);
        state.ResumeTiming();
        peak = peakOfParse(large);
        if (baseline < 0 || peak < 0) {
            state.SkipWithError("quillkey-cli parse failed");
            return;
        }
    }
    const double fileKiB = double(size) / 1024;
    state.counters["file_MiB"] = fileKiB / 1024;
    state.counters["baseline_MiB"] = double(baseline) / 1024;
    state.counters["peak_MiB"] = double(peak) / 1024;
    state.counters["x_file"] = double(peak - baseline) / fileKiB;
    state.counters["within_4x"] = double(peak) <= double(baseline) + 4 * fileKiB ? 1 : 0;
}

} // namespace

BENCHMARK(parsePeakMemory)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], kMeasureFlag) == 0) {
        return measureChild(argv + 2);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
