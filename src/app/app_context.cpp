#include "app_context.h"

#include "cloud/device_reporter.h"
#include "cloud/screens/mandatory_update_screen.h"
#include "core/errors.h"
#include "desktop_services.h"
#include "platform/linux/app_data.h"
#include "platform/linux/vault_lock.h"
#include "platform/secure_store.h"
#include "settings_placeholder.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "ui/home/add_account_sheet.h"
#include "ui/home/manual_entry_page.h"

#include <QGuiApplication>

namespace quillkey {

namespace {

const QString kUnavailable = QStringLiteral("secure store unavailable");

// Stands in for a secure store whose registration failed: every read fails, so the gate shows its
// error view instead of an empty vault.
class MissingSecureStore : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString /*key*/) override
    {
        throw SecureStoreError(kUnavailable);
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString /*key*/, QString /*text*/) override
    {
        throw SecureStoreError(kUnavailable);
        co_return;
    }
};

// Stands in for a URL launcher whose registration failed: opening fails with a message.
class MissingUrlLauncher : public UrlLauncher
{
public:
    QCoro::Task<> open(QUrl /*url*/) override
    {
        throw StateError(QStringLiteral("无法打开下载地址。"));
        co_return;
    }
};

// Stands in for a clipboard whose registration failed (already logged at start): copying does nothing.
class MissingClipboard : public Clipboard
{
public:
    void setText(const QString& /*text*/) override { }
};

// Which view draws each page and sheet: the one list of them. A controller whose class is missing
// here cannot be shown.
QmlNavigator::Views pageViews()
{
    return {
        {&AddAccountSheet::staticMetaObject, QStringLiteral("Quillkey/Home/AddAccountSheetView.qml")},
        {&ManualEntryPage::staticMetaObject, QStringLiteral("Quillkey/Home/ManualEntryView.qml")},
        {&SettingsPlaceholder::staticMetaObject, QStringLiteral("Quillkey/App/SettingsPlaceholderView.qml")},
    };
}

} // namespace

AppContext::AppContext(Platform platform, QString version, CloudEndpoint endpoint, QObject* parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_endpoint(std::move(endpoint))
    , m_auth(CloudApiClient(m_endpoint))
    , m_updateChecker(m_endpoint)
    , m_navigator(pageViews())
{
    if (!m_platform.secureStore) {
        m_platform.secureStore = std::make_unique<MissingSecureStore>();
    }
    m_store
        = std::make_unique<VaultStore>(SecureDocumentStorage(*m_platform.secureStore, appDataDir), m_platform.clock);
    m_sync = std::make_unique<SyncEngine>(*m_store, AccountsApi(m_endpoint));
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_sync.get(), &SyncEngine::onLifecycleChanged);
    }

    if (!m_platform.clipboard) {
        m_platform.clipboard = std::make_unique<MissingClipboard>();
    }
    if (!m_platform.urlLauncher) {
        m_platform.urlLauncher = std::make_unique<MissingUrlLauncher>();
    }

    const HomeScreen::Services services {
        *m_store, m_dialogs, m_navigator, m_filePicker, *m_platform.clipboard, *m_sync, m_platform.clock};

    // The home screen exists only once the gate holds the vault; the gate runs the engine with it.
    auto makeHome = [services](StartupGate& gate) {
        auto settingsPage
            = [&gate]() -> std::unique_ptr<QObject> { return std::make_unique<SettingsPlaceholder>(gate.version()); };
        return std::make_unique<HomeScreen>(services, settingsPage);
    };
    // Two processes must never write the vault at once: without the lock the gate shows its error.
    auto prepare = [lock = m_platform.vaultLock.get()] {
        if (lock && !lock->isLocked() && !lock->tryLock()) {
            throw StateError(StartupGate::kVaultInUse);
        }
    };
    m_gate = std::make_unique<StartupGate>(m_store.get(), std::move(version), makeHome, prepare, cloudSteps());
}

StartupGate::CloudSteps AppContext::cloudSteps()
{
    StartupGate::CloudSteps steps;
    steps.checkUpdate = [checker = m_updateChecker](QString currentVersion) -> QCoro::Task<UpdateInfo> {
        co_return co_await checker.check(std::move(currentVersion));
    };
    steps.me = [auth = m_auth](QString token) -> QCoro::Task<QString> { co_return co_await auth.me(std::move(token)); };
    // Without the machine's facts (registration failed, already logged) no report is made.
    if (m_platform.deviceInfo) {
        steps.deviceReporter = std::make_shared<DeviceReporter>(*m_platform.deviceInfo, *m_store, m_endpoint);
    }
    steps.runSync = [sync = m_sync.get()](bool run) {
        if (run) {
            sync->start();
        } else {
            sync->stop();
        }
    };
    steps.forceSync = [sync = m_sync.get()] { sync->requestSync(true); };
    steps.mandatoryScreen = [this](const UpdateInfo& update, StartupGate& gate) -> std::unique_ptr<QObject> {
        const MandatoryUpdateScreen::Services services {m_dialogs, *m_platform.urlLauncher};
        QPointer<StartupGate> target(&gate);
        return std::make_unique<MandatoryUpdateScreen>(update, gate.version(), services, [target] {
            if (target) {
                target->recheckUpdate();
            }
        });
    };
    return steps;
}

AppContext::~AppContext()
{
    // Screens and the engine go before the store they listen to.
    m_gate.reset();
    m_sync.reset();
}

} // namespace quillkey
