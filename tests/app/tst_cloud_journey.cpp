/*
 * Runs an end-to-end test in which two simulated app instances share one account on a local cloud
 * service. Each Device builds an AppContext over an in-memory keyring, loads the QML root into an
 * offscreen engine and starts the startup gate. It records the last page, sheet and dialog that
 * the navigator and dialog service request, so the test can act on those controllers as a user
 * would. The QTRY macros and qWaitFor spin the event loop until asynchronous state settles. The
 * keyrings outlive each block of devices, so the later devices restart with the signed-in state
 * and vault that the earlier ones left. initTestCase must register the singleton factory before
 * any Device loads its engine.
 */
#include "app/app_context.h"
#include "app/app_qml_plugins.h"
#include "app/app_root.h"
#include "cloud/device_identity.h"
#include "cloud/screens/registration_screen.h"
#include "cloud/screens/sign_in_screen.h"
#include "cloud/screens/verification_screen.h"
#include "local_cloud.h"
#include "platform/memory/memory_device_info.h"
#include "platform/memory/memory_secure_store.h"
#include "settings/settings_screen.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_navigator.h"
#include "sync/accounts_api.h"
#include "ui/home/add_account_sheet.h"
#include "ui/home/code_list_model.h"
#include "ui/home/manual_entry_page.h"
#include "ui/kit/dialog_request.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

using namespace quillkey;
using namespace Qt::Literals::StringLiterals;

namespace {

// Used for registration and for every later sign-in, so both devices reach the same cloud account.
const QString kPassword = u"correct horse 42"_s;

// One device's secure store, kept across restarts of its app.
class DeviceKeyring : public SecureStore
{
public:
    // Holds only a reference to the MemorySecureStore, so that store must outlive every Device
    // built on it; the test declares both keyrings outside the device blocks for this reason.
    explicit DeviceKeyring(MemorySecureStore& store)
        : m_store(store)
    { }
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_store.read(std::move(key)); }
    QCoro::Task<> write(QString key, QString text) override { return m_store.write(std::move(key), std::move(text)); }

private:
    MemorySecureStore& m_store;
};

// One running app: its composition and its window (offscreen), as the app's main() makes them.
class Device
{
public:
    Device(MemorySecureStore& keyring, const CloudEndpoint& endpoint, const Clock& clock)
    {
        AppContext::Platform platform;
        platform.secureStore = std::make_unique<DeviceKeyring>(keyring);
        platform.clipboard = std::make_unique<test::FakeClipboard>();
        platform.deviceInfo = std::make_unique<MemoryDeviceInfo>();
        platform.clock = clock;
        m_context = std::make_unique<AppContext>(std::move(platform), u"1.0.0"_s, endpoint);
        // Pushes and presentations write to the same field, so awaitShown sees pages and sheets
        // alike, and each new request replaces the previous one.
        QObject::connect(m_context->navigator(), &QmlNavigator::pushRequested, m_context.get(),
            [this](const QUrl&, QObject* controller) { m_shown = controller; });
        QObject::connect(m_context->navigator(), &QmlNavigator::presentRequested, m_context.get(),
            [this](const QUrl&, QObject* controller) { m_shown = controller; });
        QObject::connect(m_context->dialogs(), &QmlDialogs::requested, m_context.get(),
            [this](DialogRequest* request) { m_dialog = request; });
        // Set before the engine loads, because the singleton factory registered in initTestCase
        // returns this pointer to the QML engine.
        s_current = m_context.get();
        m_engine.addImportPath(u"qrc:/qt/qml"_s);
        m_engine.load(AppRoot::mainUrl());
        // The gate starts only after the connections and the engine exist, so controllers
        // requested during startup are already recorded.
        m_context->gate()->start();
    }

    AppContext* context() { return m_context.get(); }
    StartupGate& gate() { return *m_context->gate(); }
    VaultStore& store() { return *m_context->store(); }
    // Null while the gate is not Ready, for example while an update is required; shownCodes guards
    // against this.
    HomeScreen* home() { return gate().home(); }

    // The page or sheet shown last, once it is of class T.
    template<typename T> T* awaitShown()
    {
        // Polls for up to 10 s while processing events and returns nullptr on timeout, so the
        // caller's QVERIFY fails instead of dereferencing a null pointer. m_shown is a QPointer,
        // so a destroyed controller reads as null.
        const bool shown = QTest::qWaitFor([this] { return qobject_cast<T*>(m_shown.data()) != nullptr; }, 10000);
        return shown ? qobject_cast<T*>(m_shown.data()) : nullptr;
    }
    // The dialog opened last, once it has the title; the test answers it as the user would.
    DialogRequest* awaitDialog(const QString& title)
    {
        const bool shown = QTest::qWaitFor([this, &title] { return m_dialog && m_dialog->title() == title; }, 10000);
        return shown ? m_dialog.data() : nullptr;
    }

    // The codes the home screen shows, by issuer.
    QMap<QString, QString> shownCodes()
    {
        QMap<QString, QString> codes;
        CodeListModel* model = home() ? home()->codes() : nullptr;
        // With no home screen or model, the result is an empty map. Rows with the same issuer
        // overwrite each other in the QMap.
        for (int row = 0; model && row < model->rowCount(); ++row) {
            codes.insert(model->data(model->index(row), CodeListModel::IssuerRole).toString(),
                model->data(model->index(row), CodeListModel::CodeRole).toString());
        }
        return codes;
    }

    // The context the singleton AppContext gives the next engine.
    static inline AppContext* s_current = nullptr;

private:
    // Declared before m_engine, so under C++'s reverse destruction order the engine is torn down
    // before the context it reaches through the singleton.
    std::unique_ptr<AppContext> m_context;
    QQmlApplicationEngine m_engine;
    QPointer<QObject> m_shown;
    QPointer<DialogRequest> m_dialog;
};

} // namespace

class TestCloudJourney : public QObject
{
    Q_OBJECT

private:
    test::LocalCloud m_cloud;
    // Every Device in the test reads this one clock, so codes computed on different devices are
    // directly comparable.
    test::FakeClock m_clock {1'699'999'963'000};
    QString m_email = u"journey@example.com"_s;

    // Publishes an update record through the service's admin command. A min-supported version
    // above the app's 1.0.0 blocks startup in UpdateRequired. A non-zero exit fails with the
    // command's output.
    void publish(const QString& minSupported)
    {
        QString output;
        const int status = m_cloud.runAdmin({u"publish-update"_s, u"--platform"_s, clientPlatform(), u"--latest"_s,
                                                u"2.0.0"_s, u"--min-supported"_s, minSupported, u"--download-url"_s,
                                                u"https://downloads.example.test/quillkey"_s, u"--notes"_s, u"修复"_s},
            &output);
        QVERIFY2(status == 0, qPrintable(output));
    }

    static void addByHand(Device& device, const QString& issuer, const QString& name, const QString& secret)
    {
        device.home()->add();
        AddAccountSheet* sheet = device.awaitShown<AddAccountSheet>();
        QVERIFY(sheet);
        sheet->choose(AddAccountSheet::ManualEntry);
        ManualEntryPage* page = device.awaitShown<ManualEntryPage>();
        QVERIFY(page);
        page->setIssuer(issuer);
        page->setName(name);
        page->setSecret(secret);
        // The row count is taken before save so the wait expects exactly one new row.
        const int before = device.home()->codes()->rowCount();
        page->save();
        QTRY_COMPARE_WITH_TIMEOUT(device.home()->codes()->rowCount(), before + 1, 10000);
    }

    static SettingsScreen* openSettings(Device& device)
    {
        device.home()->openSettings();
        return device.awaitShown<SettingsScreen>();
    }

    void signInFrom(Device& device, SettingsScreen* settings)
    {
        settings->openAccount();
        SignInScreen* signIn = device.awaitShown<SignInScreen>();
        QVERIFY(signIn);
        signIn->setEmail(m_email);
        signIn->setPassword(kPassword);
        signIn->signIn();
        // The gate must report signed in before the email is checked, and the settings screen may
        // update its email later, hence the separate wait.
        QTRY_VERIFY_WITH_TIMEOUT(device.gate().signedIn(), 20000);
        QCOMPARE(device.gate().signedInEmail(), m_email);
        QTRY_COMPARE_WITH_TIMEOUT(settings->email(), m_email, 5000);
    }

    // What the service holds for the user, as another client would read it.
    QStringList issuersInTheCloud(Device& device)
    {
        // The token is read from the device's vault under the gate's key. Without a token the list
        // is empty, so an enclosing QTRY keeps retrying until sign-in has stored one.
        const std::optional<QString> token
            = test::awaitTask(device.store().getString(StartupGate::kAccessTokenKey), 10000);
        if (!token) {
            return {};
        }
        // A separate AccountsApi asks the service directly rather than trusting the device's own
        // view. Sorting makes the comparison independent of server order.
        const QList<Account> accounts = test::awaitTask(AccountsApi(m_cloud.endpoint()).fetchAccounts(*token), 20000);
        QStringList issuers;
        for (const Account& account : accounts) {
            issuers.append(account.issuer());
        }
        issuers.sort();
        return issuers;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qmlRegisterSingletonType<AppContext>("Quillkey.App", 1, 0, "AppContext", [](QQmlEngine*, QJSEngine*) {
            // CppOwnership keeps the QML engine from deleting a context that the Device's
            // unique_ptr owns.
            QQmlEngine::setObjectOwnership(Device::s_current, QQmlEngine::CppOwnership);
            return Device::s_current;
        });
        AppRoot(u"1.0.0"_s).applyTo(*qGuiApp);
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
    }

    void twoDevicesShareOneVault()
    {
        // Kept outside the first block so the restarted devices in the second block find the same
        // stored data.
        MemorySecureStore firstKeyring;
        MemorySecureStore secondKeyring;
        {
            // The first device: two accounts typed in, then a new cloud account for them.
            Device first(firstKeyring, m_cloud.endpoint(), m_clock.clock());
            QTRY_COMPARE_WITH_TIMEOUT(first.gate().state(), StartupGate::Ready, 20000);
            addByHand(first, u"GitHub"_s, u"alice"_s, u"JBSWY3DPEHPK3PXP"_s);
            addByHand(first, u"Dropbox"_s, u"alice@example.com"_s, u"MZXW6YTBOI2TQOJQ"_s);

            SettingsScreen* settings = openSettings(first);
            QVERIFY(settings);
            settings->openAccount();
            SignInScreen* signIn = first.awaitShown<SignInScreen>();
            QVERIFY(signIn);
            signIn->openRegistration();
            RegistrationScreen* registration = first.awaitShown<RegistrationScreen>();
            QVERIFY(registration);
            registration->setEmail(m_email);
            registration->setPassword(kPassword);
            registration->setConfirmation(kPassword);
            registration->registerAccount();
            VerificationScreen* verification = first.awaitShown<VerificationScreen>();
            QVERIFY(verification);
            // The code from the mail, as the user reads it from the outbox.
            const std::optional<QString> code = m_cloud.latestCode(m_email, u"verify_email"_s);
            QVERIFY(code);
            verification->setCode(*code);
            verification->verify();
            QTRY_VERIFY_WITH_TIMEOUT(first.gate().signedIn(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(settings->email(), m_email, 5000);
            // The forced sync after the sign-in takes both accounts to the service.
            QTRY_COMPARE_WITH_TIMEOUT(issuersInTheCloud(first), QStringList({u"Dropbox"_s, u"GitHub"_s}), 20000);

            // The second device signs in as the same user and gets the same accounts and codes.
            Device second(secondKeyring, m_cloud.endpoint(), m_clock.clock());
            QTRY_COMPARE_WITH_TIMEOUT(second.gate().state(), StartupGate::Ready, 20000);
            SettingsScreen* secondSettings = openSettings(second);
            QVERIFY(secondSettings);
            signInFrom(second, secondSettings);
            // Equality of the issuer-to-code maps shows the second device received the same
            // secrets, since both use the same clock.
            QTRY_COMPARE_WITH_TIMEOUT(second.shownCodes().size(), 2, 20000);
            QCOMPARE(second.shownCodes(), first.shownCodes());

            // Deleted on the second, gone on the first after its next run.
            second.gate().home()->showMoreActions(0);
            const QString deleted
                = second.home()->codes()->data(second.home()->codes()->index(0), CodeListModel::IssuerRole).toString();
            DialogRequest* sheet = second.awaitDialog(deleted);
            QVERIFY(sheet);
            sheet->answer(0);
            DialogRequest* question = second.awaitDialog(u"删除账户"_s);
            QVERIFY(question);
            question->answer(1);
            QTRY_COMPARE_WITH_TIMEOUT(second.shownCodes().size(), 1, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(issuersInTheCloud(second).size(), 1, 20000);
            // The first device has no signal of the remote deletion, so the test asks it to sync
            // and waits for the row to disappear.
            first.context()->sync()->requestSync(false);
            QTRY_COMPARE_WITH_TIMEOUT(first.shownCodes().size(), 1, 20000);
            QVERIFY(!first.shownCodes().contains(deleted));

            // Signing out keeps the vault on the screen; signing in again brings nothing back.
            settings->signOut();
            // Sign-out asks for confirmation first; answer 1 accepts it.
            DialogRequest* leave = first.awaitDialog(u"退出登录"_s);
            QVERIFY(leave);
            leave->answer(1);
            QTRY_VERIFY_WITH_TIMEOUT(!first.gate().signedIn(), 10000);
            QCOMPARE(first.shownCodes().size(), 1);
            SettingsScreen* again = openSettings(first);
            QVERIFY(again);
            signInFrom(first, again);
            // After signing in again, the count in the cloud must still be 1, so the sync did not
            // re-create the deleted account.
            first.context()->sync()->requestSync(false);
            QTRY_COMPARE_WITH_TIMEOUT(issuersInTheCloud(first).size(), 1, 20000);
            QCOMPARE(first.shownCodes().size(), 1);
        }

        // A forced update blocks both devices at their next start; lifting it lets them through.
        publish(u"2.0.0"_s);
        {
            // Each new Device reuses its earlier keyring, so it starts with that device's stored
            // sign-in and vault.
            Device first(firstKeyring, m_cloud.endpoint(), m_clock.clock());
            Device second(secondKeyring, m_cloud.endpoint(), m_clock.clock());
            QTRY_COMPARE_WITH_TIMEOUT(first.gate().state(), StartupGate::UpdateRequired, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(second.gate().state(), StartupGate::UpdateRequired, 20000);
            QVERIFY(!first.home() && !second.home());

            publish(u"1.0.0"_s);
            for (Device* device : {&first, &second}) {
                // recheck is invoked by name at run time. If the call has no effect, the following
                // wait for Ready times out.
                QMetaObject::invokeMethod(device->gate().mandatoryUpdateScreen(), "recheck");
                QTRY_COMPARE_WITH_TIMEOUT(device->gate().state(), StartupGate::Ready, 20000);
                QTRY_COMPARE_WITH_TIMEOUT(device->shownCodes().size(), 1, 10000);
                // Still signed in after restart and the update block, which shows the session came
                // back from the keyring.
                QVERIFY(device->gate().signedIn());
            }
        }
    }
};

// QTEST_MAIN creates the application object that initTestCase configures through qGuiApp. The moc
// include is needed because this file declares a Q_OBJECT class.
QTEST_MAIN(TestCloudJourney)
#include "tst_cloud_journey.moc"
