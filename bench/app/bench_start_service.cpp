// What the start-up's questions to the service cost: the time from creating the app to the first
// frame of the home screen when the service answers, when nothing listens on its port, and when it
// accepts the connection but never answers. The update check's own round trip is timed beside it.
// The first start of the process (QML still cold) is made before any of them and not counted.
#include "app/app_context.h"
#include "app/app_qml_plugins.h"
#include "app/app_root.h"
#include "cloud/update_checker.h"
#include "platform/memory/memory_secure_store.h"
#include "ui/home/home_screen.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

using namespace quillkey;

namespace {

// A loopback service that answers every request at once with "no update", or never answers.
class StubService : public QObject
{
public:
    explicit StubService(bool answers)
        : m_answers(answers)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }
    [[nodiscard]] QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void answer(QTcpSocket* socket)
    {
        m_pending[socket] += socket->readAll();
        const QByteArray& request = m_pending[socket];
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        if (!m_answers || headerEnd < 0) {
            return;
        }
        const qsizetype lengthAt = request.toLower().indexOf("content-length:");
        const qsizetype length = lengthAt < 0
            ? 0
            : request.mid(lengthAt + 15, request.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
        if (request.size() < headerEnd + 4 + length) {
            return;
        }
        // The update check's answer; the other requests of the start (the device report) take it too.
        const QByteArray body = R"({"has_update":false,"force_update":false,"latest_version":"1.0.0"})";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\n"
                      "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
        m_pending.remove(socket);
    }

    bool m_answers;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

QString refusedUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

AppContext* s_current = nullptr;

// One start of the app's window against `baseUrl`: milliseconds to the first frame of the home screen.
double startToHomeFrame(const QString& baseUrl)
{
    QElapsedTimer timer;
    timer.start();
    AppContext::Platform platform;
    platform.secureStore = std::make_unique<MemorySecureStore>();
    CloudEndpoint endpoint;
    endpoint.baseUrl = baseUrl;
    AppContext context(std::move(platform), QStringLiteral("1.0.0"), endpoint);
    s_current = &context;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(AppRoot::mainUrl());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        return -1;
    }
    bool framed = false;
    QObject::connect(
        window, &QQuickWindow::afterRendering, window, [&] { framed = framed || context.gate()->home() != nullptr; },
        Qt::DirectConnection);
    context.gate()->start();
    while (!framed && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window->update();
    }
    return framed ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

void BM_StartToHomeFrame(benchmark::State& state)
{
    const int mode = int(state.range(0));
    std::unique_ptr<StubService> service;
    QString baseUrl;
    if (mode == 1) {
        baseUrl = refusedUrl();
    } else {
        service = std::make_unique<StubService>(mode == 0);
        baseUrl = service->baseUrl();
    }
    for (auto _ : state) {
        const double ms = startToHomeFrame(baseUrl);
        if (ms < 0) {
            state.SkipWithError("no frame of the home screen");
            return;
        }
        state.SetIterationTime(ms / 1000);
    }
    state.SetLabel(mode == 0 ? "service answers" : mode == 1 ? "connection refused" : "service silent");
}
BENCHMARK(BM_StartToHomeFrame)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToHomeFrame)->Arg(2)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The update check alone against the answering stub: the round trip the start may add.
void BM_UpdateCheckRoundTrip(benchmark::State& state)
{
    StubService service(true);
    CloudEndpoint endpoint;
    endpoint.baseUrl = service.baseUrl();
    const UpdateChecker checker(endpoint);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto task = checker.check(QStringLiteral("1.0.0"));
        while (!task.isReady() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_UpdateCheckRoundTrip)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    AppRoot(QStringLiteral("1.0.0")).applyTo(app);
    qmlRegisterSingletonType<AppContext>("Quillkey.App", 1, 0, "AppContext", [](QQmlEngine*, QJSEngine*) {
        QQmlEngine::setObjectOwnership(s_current, QQmlEngine::CppOwnership);
        return s_current;
    });
    // QML's first load is not the service's cost.
    (void)startToHomeFrame(refusedUrl());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
