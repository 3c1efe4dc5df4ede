#include "app_context.h"

#include "cloud/device_reporter.h"
#include "cloud/screens/change_password_screen.h"
#include "cloud/screens/mandatory_update_screen.h"
#include "cloud/screens/password_reset_screen.h"
#include "cloud/screens/registration_screen.h"
#include "cloud/screens/sign_in_screen.h"
#include "cloud/screens/verification_screen.h"
#include "core/errors.h"
#include "desktop_services.h"
#include "platform/linux/app_data.h"
#include "platform/linux/vault_lock.h"
#include "platform/secure_store.h"
#include "settings/backup_password_page.h"
#include "settings/backup_restore.h"
#include "settings/settings_screen.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "ui/export/export_flow.h"
#include "ui/export/qr_export_screen.h"
#include "ui/home/add_account_sheet.h"
#include "ui/home/manual_entry_page.h"

#include <QDir>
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
        {&SettingsScreen::staticMetaObject, QStringLiteral("Quillkey/Settings/SettingsView.qml")},
        {&BackupPasswordPage::staticMetaObject, QStringLiteral("Quillkey/Settings/BackupPasswordView.qml")},
        {&QrExportScreen::staticMetaObject, QStringLiteral("Quillkey/Export/QrExportView.qml")},
        {&SignInScreen::staticMetaObject, QStringLiteral("Quillkey/CloudScreens/SignInView.qml")},
        {&RegistrationScreen::staticMetaObject, QStringLiteral("Quillkey/CloudScreens/RegistrationView.qml")},
        {&VerificationScreen::staticMetaObject, QStringLiteral("Quillkey/CloudScreens/VerificationView.qml")},
        {&PasswordResetScreen::staticMetaObject, QStringLiteral("Quillkey/CloudScreens/PasswordResetView.qml")},
        {&ChangePasswordScreen::staticMetaObject, QStringLiteral("Quillkey/CloudScreens/ChangePasswordView.qml")},
    };
}

// The copies live in the coroutine frames: a request outlives whatever made it.
QCoro::Task<UpdateInfo> checkForUpdate(UpdateChecker checker, QString currentVersion)
{
    co_return co_await checker.check(std::move(currentVersion));
}
QCoro::Task<QString> askWhoIsSignedIn(AuthService auth, QString token)
{
    co_return co_await auth.me(std::move(token));
}
QCoro::Task<> signOutThrough(QPointer<StartupGate> gate)
{
    if (gate) {
        co_await gate->signOut();
    }
}

std::optional<QString> signedInEmailOf(const StartupGate& gate)
{
    return gate.signedIn() ? std::optional<QString>(gate.signedInEmail()) : std::nullopt;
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
    // Encrypted copies of the vault in the data folder, once the user has set a backup password. Its
    // key is read when first needed (a change of the vault, the settings page, a sync merge), never
    // on the way to the first screen.
    const std::optional<QString> dataDir = appDataDir();
    m_backup = std::make_unique<AutoBackup>(*m_store, *m_platform.secureStore,
        dataDir ? std::optional<QString>(QDir(*dataDir).filePath(QStringLiteral("backups"))) : std::nullopt,
        m_platform.clock);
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
    auto makeHome = [this, services](StartupGate& gate) {
        auto home = std::make_unique<HomeScreen>(services, [this, &gate] { return settingsPage(gate); });
        // An encrypted backup picked on the home screen asks for its password as it does in settings.
        home->setFileImporter([this](QByteArray bytes) {
            return BackupRestore::importBytes(m_navigator, *m_store, std::move(bytes), m_platform.clock);
        });
        return home;
    };
    // Two processes must never write the vault at once: without the lock the gate shows its error.
    auto prepare = [lock = m_platform.vaultLock.get()] {
        if (lock && !lock->isLocked() && !lock->tryLock()) {
            throw StateError(StartupGate::kVaultInUse);
        }
    };
    // Without the machine's facts (registration failed, already logged) no report is made.
    if (m_platform.deviceInfo) {
        m_deviceReporter = std::make_shared<DeviceReporter>(*m_platform.deviceInfo, *m_store, m_endpoint);
    }
    m_gate = std::make_unique<StartupGate>(m_store.get(), std::move(version), makeHome, prepare, cloudSteps());
}

std::unique_ptr<QObject> AppContext::settingsPage(StartupGate& gate)
{
    const QPointer<StartupGate> target(&gate);
    SettingsScreen::Services services {*m_store, *m_sync, m_dialogs, m_navigator, m_filePicker, *m_platform.urlLauncher,
        m_updateChecker, gate.version(), m_platform.clock};
    services.signedIn = [target](const QString& email) {
        if (target) {
            target->signedInAs(email);
        }
    };
    services.signedOut = [target] { return signOutThrough(target); };
    services.signInPage = [this] { return std::make_unique<SignInScreen>(authScreenServices()); };
    services.changePasswordPage = [this] { return std::make_unique<ChangePasswordScreen>(authScreenServices()); };
    services.backup = m_backup.get();
    services.exportFlow = [this](QPointer<QObject> screen) {
        return ExportFlow::run({*m_store, m_dialogs, m_navigator, m_filePicker, m_platform.clock}, std::move(screen));
    };
    auto screen = std::make_unique<SettingsScreen>(std::move(services), signedInEmailOf(gate));
    // The page follows the gate: a sign-in or sign-out made elsewhere shows here too.
    connect(&gate, &StartupGate::sessionChanged, screen.get(),
        [page = screen.get(), &gate] { page->setEmailInput(signedInEmailOf(gate)); });
    return screen;
}

AuthScreenServices AppContext::authScreenServices()
{
    return {m_auth, *m_store, m_dialogs, m_navigator, m_platform.clock, m_deviceReporter};
}

StartupGate::CloudSteps AppContext::cloudSteps()
{
    StartupGate::CloudSteps steps;
    steps.checkUpdate = [checker = m_updateChecker](
                            QString currentVersion) { return checkForUpdate(checker, std::move(currentVersion)); };
    steps.me = [auth = m_auth](QString token) { return askWhoIsSignedIn(auth, std::move(token)); };
    steps.deviceReporter = m_deviceReporter;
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
    m_backup.reset();
}

} // namespace quillkey
