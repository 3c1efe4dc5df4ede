// The real app (its keyring, its window) with the start benchmark's probe: the first frame that
// shows the home screen's list, then memory and idle CPU. Run by compare_bare.sh.
#include "app/app_context.h"
#include "app/app_main.h"
#include "app/app_qml_plugins.h"
#include "app/startup_gate.h"
#include "process_probe.h"
#include "ui/home/home_screen.h"

#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

int main(int argc, char* argv[])
{
    return quillkey::runApp(argc, argv, "1.0.0", [](QQuickWindow& window, quillkey::AppContext& context) {
        auto* reported = new bool(false);
        bench::report("window_ms", bench::msSinceLaunch());
        QObject::connect(context.gate(), &quillkey::StartupGate::stateChanged, &window, [&context] {
            if (context.gate()->state() == quillkey::StartupGate::Ready) {
                bench::report("gate_ready_ms", bench::msSinceLaunch());
            }
        });
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&context, reported] {
            if (++bench::framesShown() == 1) {
                bench::report("any_frame_ms", bench::msSinceLaunch());
            }
            const quillkey::HomeScreen* home = context.gate()->home();
            if (*reported || home == nullptr || home->content() != quillkey::HomeScreen::List) {
                return;
            }
            *reported = true;
            bench::firstCompleteFrame();
        });
    });
}
