// The home screen's cost: the one-second refresh of the code list, the start of the window up to
// the first frame of the home screen, and the memory the process holds after that start.
#include "app/app_context.h"
#include "app/app_qml_plugins.h"
#include "app/app_root.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/fake_clock.h"
#include "ui/home/code_list_model.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

using namespace quillkey;

namespace {

constexpr qint64 kStartMs = 1'699'999'963'000;

QList<Account> accounts(int count)
{
    QList<Account> list;
    for (int i = 0; i < count; ++i) {
        // Every fourth account has non-default parameters, as imports bring them.
        const bool special = i % 4 == 0;
        list.append(Account(QStringLiteral("id-%1").arg(i), QStringLiteral("user%1@example.com").arg(i),
            QStringLiteral("Issuer %1").arg(i), QStringLiteral("JBSWY3DPEHPK3PXP"),
            special ? QStringLiteral("SHA256") : QStringLiteral("SHA1"), special ? 8 : 6, special ? 60 : 30));
    }
    return list;
}

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// One refresh as the ticker runs it: a second later, every code and countdown recomputed, the
// changed rows told to their views.
void BM_RefreshCodeList(benchmark::State& state)
{
    test::FakeClock clock(kStartMs);
    CodeListModel model(clock.clock());
    model.setAccounts(accounts(int(state.range(0))));
    for (auto _ : state) {
        clock.advanceMs(1000);
        model.refresh();
    }
    state.SetLabel("CPU per one-second refresh");
}
BENCHMARK(BM_RefreshCodeList)->Arg(500)->Unit(benchmark::kMicrosecond);

// The start of the app up to the first frame that shows the home screen's list, and the resident
// memory then. One iteration: it is the first window of the process, so it is a cold start of QML.
void BM_ColdStartToHomeFrame(benchmark::State& state)
{
    const int count = int(state.range(0));
    double rss = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();

        test::FakeClock clock(kStartMs);
        QTemporaryDir folder;
        auto memory = std::make_unique<MemorySecureStore>();
        MemorySecureStore* secureStore = memory.get();
        {
            // The vault as a previous run left it.
            VaultStore seed(SecureDocumentStorage(*secureStore, [path = folder.path()] { return std::optional(path); }),
                clock.clock());
            for (const Account& account : accounts(count)) {
                auto task = seed.saveAccount(account);
                QElapsedTimer wait;
                wait.start();
                while (!task.isReady() && wait.elapsed() < 10000) {
                    QCoreApplication::processEvents();
                }
            }
        }
        timer.restart(); // the seeding is not part of the start

        AppContext::Platform platform;
        platform.secureStore = std::move(memory);
        platform.clock = clock.clock();
        // Timed offline: the update check meets a refused port, as on a machine without network.
        AppContext context(
            std::move(platform), QStringLiteral("1.0.0"), CloudEndpoint {QStringLiteral("http://127.0.0.1:9")});
        qmlRegisterSingletonInstance("Quillkey.App", 1, 0, "AppContext", &context);
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(AppRoot::mainUrl());
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (!window) {
            state.SkipWithError("the window did not load");
            return;
        }
        bool framed = false;
        QObject::connect(
            window, &QQuickWindow::afterRendering, window,
            [&] {
                HomeScreen* home = context.gate()->home();
                framed = framed || (home && home->content() == HomeScreen::List);
            },
            Qt::DirectConnection);
        context.gate()->start();
        while (!framed && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            window->update();
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        rss = residentMiB();
        if (!framed) {
            state.SkipWithError("no frame of the home screen");
        }
    }
    state.counters["resident_MiB"] = rss;
}
BENCHMARK(BM_ColdStartToHomeFrame)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    AppRoot(QStringLiteral("1.0.0")).applyTo(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
