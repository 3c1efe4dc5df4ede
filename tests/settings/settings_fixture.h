#pragma once

#include "cloud_user.h"
#include "core/errors.h"
#include "local_cloud.h"
#include "platform/url_launcher.h"
#include "settings/settings_screen.h"
#include "support/await_task.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_picker.h"
#include "support/fake_navigator.h"
#include "sync_device.h"
#include "ui/kit/page_controller.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace quillkey::test {

// Stand-ins for the auth screens, which this screen only knows through the factories it is given.
class SignInStub : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
};

class ChangePasswordStub : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
};

// The browser: remembers every address it was asked to open; can refuse.
class RecordingUrls : public UrlLauncher
{
public:
    QCoro::Task<> open(QUrl url) override
    {
        if (refuse) {
            throw AppError(QStringLiteral("no browser"));
        }
        opened.append(url);
        co_return;
    }
    QList<QUrl> opened;
    bool refuse = false;
};

// A file dialog that stays open until the test answers it.
class HeldFilePicker : public QObject, public FilePicker
{
    Q_OBJECT
public:
    QCoro::Task<std::optional<PickedFile>> openFile(
        QString /*title*/, QStringList /*extensions*/, QString /*folder*/) override
    {
        ++opens;
        Q_EMIT opened();
        co_await qCoro(this, &HeldFilePicker::answered);
        co_return m_answer;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, QByteArray) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseSavePath(QString, QString) override { co_return std::nullopt; }

    void answer(std::optional<PickedFile> file)
    {
        m_answer = std::move(file);
        Q_EMIT answered();
    }
    int opens = 0;

Q_SIGNALS:
    void opened();
    void answered();

private:
    std::optional<PickedFile> m_answer;
};

// One device with the settings page open on it: an in-memory vault, the sync engine (timers on a fake
// clock) against `endpoint`, scripted dialogs, navigation and files, and the gate's two handlers.
struct SettingsFixture
{
    enum class SignInAnswer {
        Cancel, // the user goes back
        SignIn, // the session is stored, the page closes with the e-mail
    };

    SettingsFixture(const CloudEndpoint& syncEndpoint, CloudUser* cloudUser)
        : device(syncEndpoint)
        , user(cloudUser)
    {
        navigator.setOnShow([this](QObject* page) {
            if (qobject_cast<SignInStub*>(page)) {
                QTimer::singleShot(0, page, [this, page] { (void)answerSignIn(qobject_cast<SignInStub*>(page)); });
            } else if (qobject_cast<ChangePasswordStub*>(page)) {
                QTimer::singleShot(0, page, [this] { navigator.back(); });
            }
        });
    }

    QCoro::Task<> answerSignIn(QPointer<SignInStub> page)
    {
        if (signInAnswer == SignInAnswer::Cancel) {
            navigator.back();
            co_return;
        }
        co_await device.store.signIn(user->token(), user->email());
        if (page) {
            Q_EMIT page->closeRequested(PageResult {true, 0, user->email()});
        }
    }

    SettingsScreen::Services services(FilePicker* picker = nullptr)
    {
        SettingsScreen::Services s {device.store, device.engine, dialogs, navigator, picker ? *picker : files, urls,
            UpdateChecker(updateEndpoint), QStringLiteral("1.2.3"), device.clock.clock()};
        s.signedIn = [this](QString email) {
            gateSignIns.append(email);
            device.engine.requestSync(true);
        };
        s.signedOut = [this]() -> QCoro::Task<> {
            ++gateSignOuts;
            if (failSignOut) {
                throw StateError(QStringLiteral("keyring locked"));
            }
            co_await device.store.signOut();
        };
        s.signInPage = [] { return std::make_unique<SignInStub>(); };
        s.changePasswordPage = [] { return std::make_unique<ChangePasswordStub>(); };
        s.exportFlow = [this](QPointer<QObject> from) -> QCoro::Task<> {
            ++exports;
            exportScreens.append(from);
            co_return;
        };
        return s;
    }

    // Pushes the page as the home screen does and waits until it has read the switch.
    SettingsScreen* open(std::optional<QString> email = std::nullopt, FilePicker* picker = nullptr)
    {
        auto page = std::make_unique<SettingsScreen>(services(picker), std::move(email));
        screen = page.get();
        pageClosed.emplace(navigator.push(std::move(page)));
        if (!QTest::qWaitFor([this] { return screen && screen->syncLoaded(); }, 10000)) {
            qWarning("the settings page did not read the switch");
        }
        return screen;
    }

    // The user is signed in on this device, as after a sign-in at start.
    void signIn() { awaitTask(device.store.signIn(user->token(), user->email())); }

    SyncDevice device;
    CloudUser* user;
    CloudEndpoint updateEndpoint;
    FakeDialogs dialogs;
    FakeNavigator navigator;
    FakeFilePicker files;
    RecordingUrls urls;
    SignInAnswer signInAnswer = SignInAnswer::Cancel;
    QStringList gateSignIns;
    int gateSignOuts = 0;
    bool failSignOut = false;
    int exports = 0;
    QList<QPointer<QObject>> exportScreens;
    QPointer<SettingsScreen> screen;
    std::optional<QCoro::Task<PageResult>> pageClosed;
};

} // namespace quillkey::test
