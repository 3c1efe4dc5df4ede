#include "app_main.h"

#include "app_context.h"
#include "app_root.h"
#include "cloud/cloud_endpoint.h"
#include "desktop_services.h"
#if defined(Q_OS_WIN)
#include "cloud/device_identity.h"
#include "platform/windows/qt/windows_device_info.h"
#else
#include "platform/linux/linux_device_info.h"
#endif
#include "platform/linux/platform_secure_store.h"
#include "platform/linux/vault_lock.h"
#include "single_instance.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillkey {

namespace {

// Each platform service is registered on its own: a failure is logged once and the start goes on.
template<typename T>
std::unique_ptr<T> registerService(const char* name, const std::function<std::unique_ptr<T>()>& make)
{
    try {
        return make();
    } catch (const std::exception& error) {
        qWarning().noquote() << "Platform service registration failed:" << name << error.what();
    } catch (...) {
        qWarning().noquote() << "Platform service registration failed:" << name;
    }
    return nullptr;
}

#if defined(Q_OS_WIN)
// One system tool of the device probe, its output decoded as the probe expects.
QCoro::Task<QString> runWindowsProbe(QString tool, QStringList arguments)
{
    const QByteArray output = co_await runSystemTool(std::move(tool), std::move(arguments));
    co_return decodeProbeOutput(output);
}

std::unique_ptr<DeviceInfo> makeDeviceInfo()
{
    return std::make_unique<WindowsDeviceInfo>([] { return probeWithWindowsTools(&runWindowsProbe); });
}
#else
std::unique_ptr<DeviceInfo> makeDeviceInfo()
{
    return std::make_unique<LinuxDeviceInfo>();
}
#endif

// Memory freed during the start (the QML compilation, the vault's parse on the keyring's worker,
// fonts being set up) stays with the allocator, part of it in the arenas of worker threads that are
// idle now; it goes back to the system once the window shows its first frame.
void releaseStartMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Work handed to the global thread pool (the font list, the keyring read) uses the application's
// services, so it ends before the application object goes, on every way out of the start.
class ThreadPoolDrain
{
public:
    ThreadPoolDrain() = default;
    ThreadPoolDrain(const ThreadPoolDrain&) = delete;
    ThreadPoolDrain& operator=(const ThreadPoolDrain&) = delete;
    ~ThreadPoolDrain() { QThreadPool::globalInstance()->waitForDone(); }
};

} // namespace

int runApp(int argc, char* argv[], const char* version, const AppObserver& observe)
{
    // The scene is drawn on the GUI thread unless the user chose otherwise. A render thread keeps a
    // font cache of its own (Qt Quick measures each text again while syncing it), so every CJK font
    // would be opened and mapped a second time, on top of the thread's own heap: megabytes for a
    // window that redraws a few small items once a second.
    if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP")) {
        qputenv("QSG_RENDER_LOOP", "basic");
    }
    QGuiApplication app(argc, argv);
    const ThreadPoolDrain drain;
    // Fontconfig reads its configuration and lists the system's fonts at the first text, tens of
    // milliseconds; a worker does it while this thread sets up and loads the window's QML.
    QThreadPool::globalInstance()->start([] { (void)QFontDatabase::families(); });
    // Configuring refuses a service address that would send credentials in clear; a build that got
    // one anyway does not start.
    try {
        (void)serviceBaseUrl();
    } catch (const std::exception& error) {
        qCritical().noquote() << error.what();
        return 1;
    }
    QGuiApplication::setApplicationName(QStringLiteral("quillkey"));
    QGuiApplication::setApplicationVersion(QString::fromUtf8(version));
    // Glyphs drawn by the font engines the window already has, not as distance fields: those keep
    // atlases and engines of their own, a cost for text that is never scaled beyond a brief animation.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);

    // A second launch brings the running window to the front and leaves.
    SingleInstance instance;
    if (!instance.claim()) {
        return 0;
    }

    AppContext::Platform platform;
    platform.secureStore = registerService<SecureStore>("secure store", [] { return createPlatformSecureStore(); });
    platform.clipboard = registerService<Clipboard>("clipboard", [] { return std::make_unique<GuiClipboard>(); });
    platform.urlLauncher
        = registerService<UrlLauncher>("url launcher", [] { return std::make_unique<DesktopUrlLauncher>(); });
    platform.vaultLock = registerService<VaultLock>("vault lock", [] { return std::make_unique<VaultLock>(); });
    platform.deviceInfo = registerService<DeviceInfo>("device information", &makeDeviceInfo);

    // The version is read once, before the first frame.
    const AppRoot root(QGuiApplication::applicationVersion());
    root.applyTo(app);

    AppContext context(std::move(platform), root.version());
    qmlRegisterSingletonInstance("Quillkey.App", 1, 0, "AppContext", &context);

    // The vault is read and the service asked while the window's QML loads: their answers wait in
    // the queue, and a start that has them when the event loop runs goes straight to the home screen.
    context.gate()->start();
    // A plain engine: an application engine also checks every QML file it loads for variants chosen
    // by file selectors ("+name" folders), a dozen resource lookups per file, and the window's QML
    // has no such variants.
    QQmlEngine engine;
    QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&engine, &QQmlEngine::exit, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent windowComponent(&engine, AppRoot::mainUrl());
    const std::unique_ptr<QObject> windowObject(windowComponent.create());
    auto* window = qobject_cast<QQuickWindow*>(windowObject.get());
    if (window == nullptr) {
        qCritical().noquote() << windowComponent.errorString();
        return 1;
    }
    // What the window makes asynchronously (list cards beyond the visible ones, pages) is made
    // between its frames.
    engine.setIncubationController(window->incubationController());
    // The icon (six pictures to decode) reaches the window manager just after the first frame
    // instead of holding it back, from the event loop rather than within the frame's own signal;
    // dialogs opened later take it from the application.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [] {
            QGuiApplication::setWindowIcon(AppRoot::windowIcon());
            releaseStartMemory();
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    QObject::connect(&instance, &SingleInstance::activationRequested, window, [window] {
        window->showNormal();
        window->raise();
        window->requestActivate();
    });

    if (observe) {
        observe(*window, context);
    }
    return QGuiApplication::exec();
}

} // namespace quillkey
