// The home screen's cost: the one-second refresh of the code list (alone, and with the window that
// shows it), the start of the window up to the first frame of the home screen, and the memory the
// process holds after that start.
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

// One refresh as the ticker runs it: a second later, codes whose step ended recomputed, the
// countdowns moved, the changed rows told to their views. The iterations run through many time
// steps, so the figure is the mean over the quiet seconds and the ones where every code changes.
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
BENCHMARK(BM_RefreshCodeList)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The app on a vault of `count` accounts, as a previous run left it (seeding is not timed). One per
// process: the app's context is a QML singleton instance, registered once.
class HomeWindow
{
public:
    explicit HomeWindow(int count)
    {
        auto memory = std::make_unique<MemorySecureStore>();
        MemorySecureStore* secureStore = memory.get();
        {
            VaultStore seed(
                SecureDocumentStorage(*secureStore, [path = m_folder.path()] { return std::optional(path); }),
                m_clock.clock());
            for (const Account& account : accounts(count)) {
                auto task = seed.saveAccount(account);
                QElapsedTimer wait;
                wait.start();
                while (!task.isReady() && wait.elapsed() < 10000) {
                    QCoreApplication::processEvents();
                }
            }
        }
        m_timer.start();
        AppContext::Platform platform;
        platform.secureStore = std::move(memory);
        platform.clock = m_clock.clock();
        // Timed offline: the update check meets a refused port, as on a machine without network.
        m_context = std::make_unique<AppContext>(
            std::move(platform), QStringLiteral("1.0.0"), CloudEndpoint {QStringLiteral("http://127.0.0.1:9")});
        qmlRegisterSingletonInstance("Quillkey.App", 1, 0, "AppContext", m_context.get());
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.load(AppRoot::mainUrl());
        m_window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().value(0));
        if (m_window != nullptr) {
            QObject::connect(
                m_window, &QQuickWindow::afterRendering, m_window, [this] { ++m_frames; }, Qt::DirectConnection);
        }
    }

    [[nodiscard]] QQuickWindow* window() const { return m_window; }
    [[nodiscard]] AppContext& context() const { return *m_context; }
    [[nodiscard]] HomeScreen* home() const { return m_context->gate()->home(); }
    test::FakeClock& clock() { return m_clock; }
    // Time since the window was made.
    [[nodiscard]] qint64 elapsedNs() const { return m_timer.nsecsElapsed(); }

    // Starts the app and waits for the first frame that shows the list; false after 30 s.
    bool showHome()
    {
        m_context->gate()->start();
        while (m_timer.elapsed() < 30000) {
            const int before = m_frames;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (m_frames != before && home() != nullptr && home()->content() == HomeScreen::List) {
                return true;
            }
            m_window->update();
        }
        return false;
    }

    // Lets the event loop run until the next frame is drawn; false after `limitMs`.
    bool nextFrame(int limitMs)
    {
        const int before = m_frames;
        QElapsedTimer wait;
        wait.start();
        while (m_frames == before && wait.elapsed() < limitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        return m_frames != before;
    }

private:
    test::FakeClock m_clock {kStartMs};
    QTemporaryDir m_folder;
    QElapsedTimer m_timer;
    std::unique_ptr<AppContext> m_context;
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_window = nullptr;
    int m_frames = 0;
};

// The app of the window benchmarks; the first of them makes it.
std::unique_ptr<HomeWindow>& sharedApp()
{
    static std::unique_ptr<HomeWindow> app;
    return app;
}

// The start of the app up to the first frame that shows the home screen's list, and the resident
// memory then. One iteration: it is the first window of the process, so it is a cold start of QML.
void BM_ColdStartToHomeFrame(benchmark::State& state)
{
    double rss = 0;
    for (auto _ : state) {
        sharedApp() = std::make_unique<HomeWindow>(int(state.range(0)));
        HomeWindow& app = *sharedApp();
        if (app.window() == nullptr) {
            state.SkipWithError("the window did not load");
            return;
        }
        const bool framed = app.showHome();
        state.SetIterationTime(double(app.elapsedNs()) / 1e9);
        rss = residentMiB();
        if (!framed) {
            state.SkipWithError("no frame of the home screen");
        }
    }
    state.counters["resident_MiB"] = rss;
}
BENCHMARK(BM_ColdStartToHomeFrame)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One second of the home screen at rest as the ticker runs it, with its window: the list's
// refresh, the cards that exist following it, and the frame that shows the change. Read the CPU
// column (the wall time includes waiting for the frame's turn). Through many time steps, so code
// changes are part of the mean.
void BM_HomeSecond(benchmark::State& state)
{
    const int count = int(state.range(0));
    if (!sharedApp()) {
        sharedApp() = std::make_unique<HomeWindow>(count);
        if (sharedApp()->window() == nullptr || !sharedApp()->showHome()) {
            state.SkipWithError("no frame of the home screen");
            return;
        }
    }
    HomeWindow& app = *sharedApp();
    // More accounts come in as a sync would bring them; the list follows the store.
    const QList<Account> all = accounts(count);
    for (int i = int(app.home()->codes()->accounts().size()); i < count; ++i) {
        auto task = app.context().store()->saveAccount(all.at(i));
        QElapsedTimer wait;
        wait.start();
        while (!task.isReady() && wait.elapsed() < 10000) {
            QCoreApplication::processEvents();
        }
    }
    QElapsedTimer wait;
    wait.start();
    while (app.home()->codes()->count() < count && wait.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The list settles (cards of the cache buffer, the scroll bar) before the seconds count.
    for (int settle = 0; settle < 50 && app.nextFrame(300); ++settle) {
        // frames of the cards made after the first one
    }
    int missed = 0;
    for (auto _ : state) {
        app.clock().advanceMs(1000);
        app.home()->tick();
        missed += app.nextFrame(2000) ? 0 : 1;
    }
    state.counters["seconds_without_frame"] = missed;
    state.SetLabel("CPU per second of the home screen");
}
BENCHMARK(BM_HomeSecond)->Arg(200)->Arg(1000)->Iterations(120)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    AppRoot(QStringLiteral("1.0.0")).applyTo(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sharedApp().reset(); // before the application object goes
    benchmark::Shutdown();
    return 0;
}
