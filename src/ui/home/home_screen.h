#pragma once

#include "code_list_model.h"
#include "core/account.h"
#include "platform/clock.h"
#include "transfer/file_import.h"
#include "transfer/google_batch_collector.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillkey {

class Clipboard;
class Dialogs;
class FilePicker;
class Navigator;
class SyncRequester;
class VaultStore;

// The home screen: the sidebar, the searchable list of live code cards and the flows behind them
// (copy, delete after two confirmations, the add sheet with manual entry and the two imports).
class HomeScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the startup gate")
    Q_PROPERTY(quillkey::CodeListModel* codes READ codes CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY importingChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString moreLabel READ moreLabel CONSTANT)
    Q_PROPERTY(QString clockNotice READ clockNotice NOTIFY clockNoticeChanged)

public:
    // What the main pane shows.
    enum Content {
        Loading,
        EmptyVault,
        NoMatch,
        List,
        // The accounts could not be read: loadError and a retry are shown.
        LoadFailed,
    };
    Q_ENUM(Content)

    // What the screen reaches; all of it belongs to the app and outlives the screen.
    struct Services
    {
        VaultStore& store;
        Dialogs& dialogs;
        Navigator& navigator;
        FilePicker& filePicker;
        Clipboard& clipboard;
        SyncRequester& sync;
        Clock clock = systemClock();
    };

    // Makes the controller of a page to push.
    using PageFactory = std::function<std::unique_ptr<QObject>()>;
    // Reads a picked file into the vault; none when the user left on the way (a password page).
    using FileImporter = std::function<QCoro::Task<std::optional<FileImportOutcome>>(QByteArray bytes)>;

    // `settingsPage` makes the page that "设置" opens.
    HomeScreen(Services services, PageFactory settingsPage, QObject* parent = nullptr);
    ~HomeScreen() override;

    // Listens to the store (one reload per event-loop turn however many changes it reports), loads
    // the accounts, asks for a sync and starts the one-second ticker.
    void start();
    // What "从文件导入" does with the picked file: by default the readers of the format table, for
    // files that need no more than their bytes. The app hands in one that asks for the password of
    // an encrypted backup.
    void setFileImporter(FileImporter importer) { m_importFile = std::move(importer); }

    [[nodiscard]] CodeListModel* codes() { return &m_codes; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool importing() const { return m_importing; }
    [[nodiscard]] bool canAdd() const { return !m_importing; }
    [[nodiscard]] const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    [[nodiscard]] Content content() const;
    // Why the last reload failed; empty after a successful one.
    [[nodiscard]] const QString& loadError() const { return m_loadError; }
    [[nodiscard]] QString moreLabel() const { return QStringLiteral("更多操作"); }
    // Shown above the codes while this computer's clock is off (codes would be wrong); empty when
    // it is right or unknown. Set by whoever compared the clocks.
    [[nodiscard]] const QString& clockNotice() const { return m_clockNotice; }
    void setClockNotice(const QString& notice);

    // "验证码": shows every account again.
    Q_INVOKABLE void showCodes();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void add();
    Q_INVOKABLE void copy(int row);
    // Typing on the home screen while no field has focus: the first card shown is copied by Enter,
    // typed text goes to the search (whatever has focus), Escape clears the search. Each says
    // whether it did something, so an unused key goes on to whoever else wants it.
    Q_INVOKABLE bool copyFirst();
    // Appends `typed` (a key's text) to the search when it is text to search for: printable, not
    // starting with white space, typed without Ctrl, Alt or Meta (Qt::KeyboardModifiers).
    Q_INVOKABLE bool typeToSearch(const QString& typed, int modifiers);
    Q_INVOKABLE bool clearSearch();
    Q_INVOKABLE void showMoreActions(int row);
    // The retry of a failed reload.
    Q_INVOKABLE void retryLoad();

    // The flows themselves, for callers that wait for them. Each catches its own failures and
    // shows them while the screen exists; none throws.
    // Reads the accounts; a failure becomes loadError.
    QCoro::Task<> reload();
    QCoro::Task<> addFlow();
    QCoro::Task<> moreActionsFlow(Account account);
    QCoro::Task<> settingsFlow();
    // The two imports of the add sheet; `importing` is set while one runs.
    QCoro::Task<> fileImportFlow();
    QCoro::Task<> qrImageImportFlow();
    // The text of a scanned code: an otpauth link is imported at once (no message, also for a
    // duplicate), a migration link goes to the Google group. Throws FormatError or the store's failure.
    QCoro::Task<> importScannedCode(QString text);
    [[nodiscard]] const GoogleBatchCollector& collector() const { return m_collector; }

    // One tick of the ticker: recompute every card.
    void tick();

Q_SIGNALS:
    void loadingChanged();
    void importingChanged();
    void searchTextChanged();
    void contentChanged();
    void loadErrorChanged();
    void clockNoticeChanged();
    // After each successful reload of the accounts.
    void accountsReloaded();

private:
    void setLoading(bool loading);
    void setImporting(bool importing);
    void setLoadError(const QString& error);
    void scheduleReload();
    void scheduleTick();
    void scheduleCopiedExpiry();
    void updateContent();
    QCoro::Task<> manualEntryFlow();
    QCoro::Task<> addSteps();
    QCoro::Task<> settingsSteps();
    QCoro::Task<> deleteSteps(Account account);
    QCoro::Task<> fileImportSteps();
    QCoro::Task<> qrImageImportSteps();

    Services m_services;
    PageFactory m_settingsPage;
    FileImporter m_importFile;
    CodeListModel m_codes;
    QTimer m_ticker;
    QTimer m_copiedTimer;
    bool m_loading = true;
    bool m_importing = false;
    bool m_reloadQueued = false;
    QString m_searchText;
    QString m_loadError;
    QString m_clockNotice;
    Content m_content = Loading;
    GoogleBatchCollector m_collector;
};

} // namespace quillkey
