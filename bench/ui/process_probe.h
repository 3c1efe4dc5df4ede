#pragma once

// What the side-by-side start benchmark reads from each program, the same way for both: the time
// from launch (BENCH_T0_NS, set by the script just before exec) to the first complete frame, the
// resident memory 5 s after launch, and the CPU used while idle from 5 s to 20 s.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace bench {

inline qint64 nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline double msSinceLaunch()
{
    static const qint64 launched = qgetenv("BENCH_T0_NS").toLongLong();
    return launched > 0 ? double(nowNs() - launched) / 1e6 : -1;
}

inline double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// User plus system CPU time of this process, in seconds.
inline double cpuSeconds()
{
    timespec used {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// Prints one "key=value" line at once (the script reads stdout).
inline void report(const char* key, double value)
{
    std::printf("%s=%.3f\n", key, value);
    std::fflush(stdout);
}

// Frames shown so far; the idle reading reports how many fell into it.
inline int& framesShown()
{
    static int frames = 0;
    return frames;
}

// Call once the first complete frame was shown: schedules the memory and idle-CPU readings, then quits.
// BENCH_FIRST_FRAME_ONLY=1 quits at once, for many quick rounds of start timings.
inline void firstCompleteFrame()
{
    report("first_frame_ms", msSinceLaunch());
    if (qEnvironmentVariableIntValue("BENCH_FIRST_FRAME_ONLY") == 1) {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    }
    const double sinceLaunch = msSinceLaunch();
    const int toFive = std::max(0, int(5000 - sinceLaunch));
    QTimer::singleShot(toFive, qApp, [] {
        report("rss_mib", residentMiB());
        const double before = cpuSeconds();
        const int framesBefore = framesShown();
        QTimer::singleShot(15000, qApp, [before, framesBefore] {
            report("idle_cpu_percent", (cpuSeconds() - before) / 15.0 * 100.0);
            report("idle_frames_per_s", (framesShown() - framesBefore) / 15.0);
            QCoreApplication::quit();
        });
    });
}

} // namespace bench
