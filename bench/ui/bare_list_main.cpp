// The reference for the start benchmark: a bare Qt Quick window with a list of N cards (a six-digit
// code and a countdown ring each), all updated by one timer each second. No store, no keyring.
#include "process_probe.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const int rows = qEnvironmentVariableIsSet("BENCH_ROWS") ? qEnvironmentVariableIntValue("BENCH_ROWS") : 200;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("rowCount"), rows);
    engine.load(QUrl(QStringLiteral("qrc:/bench/BareList.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (window == nullptr) {
        return 1;
    }
    bool reported = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&reported] {
        ++bench::framesShown();
        if (!reported) {
            reported = true;
            bench::firstCompleteFrame();
        }
    });
    return QGuiApplication::exec();
}
