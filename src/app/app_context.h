#pragma once

#include "backup/auto_backup.h"
#include "cloud/auth_service.h"
#include "cloud/cloud_endpoint.h"
#include "cloud/screens/auth_screen_services.h"
#include "cloud/update_checker.h"
#include "platform/clipboard.h"
#include "platform/device_info.h"
#include "platform/linux/vault_lock.h"
#include "platform/secure_store.h"
#include "platform/url_launcher.h"
#include "qml_dialogs.h"
#include "qml_file_picker.h"
#include "qml_navigator.h"
#include "startup_gate.h"
#include "sync/sync_engine.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace quillkey {

class VaultStore;

// The composition root: the one vault store, the platform services and the startup gate. QML reaches
// it as the singleton AppContext; nothing else is global.
class AppContext : public QObject
{
    Q_OBJECT
    // Registered by main() as the singleton instance "AppContext" of Quillkey.App.
    QML_ANONYMOUS
    Q_PROPERTY(quillkey::StartupGate* gate READ gate CONSTANT)
    Q_PROPERTY(quillkey::QmlDialogs* dialogs READ dialogs CONSTANT)
    Q_PROPERTY(quillkey::QmlNavigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(quillkey::QmlFilePicker* filePicker READ filePicker CONSTANT)

public:
    // What the process provides; any of them may be missing when its registration failed.
    struct Platform
    {
        std::unique_ptr<SecureStore> secureStore;
        std::unique_ptr<Clipboard> clipboard;
        std::unique_ptr<UrlLauncher> urlLauncher;
        std::unique_ptr<VaultLock> vaultLock;
        std::unique_ptr<DeviceInfo> deviceInfo;
        Clock clock = systemClock();
    };

    // `endpoint` is the service the app talks to (the build's address unless a test says otherwise).
    AppContext(Platform platform, QString version, CloudEndpoint endpoint = CloudEndpoint::fromBuild(),
        QObject* parent = nullptr);
    ~AppContext() override;

    [[nodiscard]] StartupGate* gate() { return m_gate.get(); }
    [[nodiscard]] QmlDialogs* dialogs() { return &m_dialogs; }
    [[nodiscard]] QmlNavigator* navigator() { return &m_navigator; }
    [[nodiscard]] QmlFilePicker* filePicker() { return &m_filePicker; }
    [[nodiscard]] VaultStore* store() { return m_store.get(); }
    [[nodiscard]] SyncEngine* sync() { return m_sync.get(); }

private:
    [[nodiscard]] StartupGate::CloudSteps cloudSteps();
    [[nodiscard]] std::unique_ptr<QObject> settingsPage(StartupGate& gate);
    [[nodiscard]] AuthScreenServices authScreenServices();

    Platform m_platform;
    CloudEndpoint m_endpoint;
    AuthService m_auth;
    UpdateChecker m_updateChecker;
    std::shared_ptr<DeviceReporting> m_deviceReporter;
    QmlDialogs m_dialogs;
    QmlNavigator m_navigator;
    QmlFilePicker m_filePicker;
    std::unique_ptr<SyncEngine> m_sync;
    std::unique_ptr<VaultStore> m_store;
    // After the store: it goes first, and lets go of the store's merge on the way.
    std::unique_ptr<AutoBackup> m_backup;
    std::unique_ptr<StartupGate> m_gate;
};

} // namespace quillkey
