/*
 * Drives the home screen: it loads the vault's accounts into a CodeListModel, keeps that model
 * moving with the clock through two single-shot timers, and turns the search text and load state
 * into one Content value for the view. start() has to be called once to connect the store's change
 * notice, do the first load and start the once-a-second ticker; after that, every change to the
 * vault comes back through a queued reload. Delete, settings, add and the imports run as
 * coroutines wrapped in ScreenFlow::run, which shows an alert when they fail. Every step after a
 * co_await checks a QPointer to the screen first, because the screen may have been destroyed while
 * it waited. The two imports share the m_importing flag, so only one can run at a time.
 */
#include "home_screen.h"

#include "add_account_sheet.h"
#include "core/errors.h"
#include "manual_entry_page.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/file_picker.h"
#include "platform/navigator.h"
#include "storage/vault_store.h"
#include "sync/sync_requester.h"
#include "transfer/import_add.h"
#include "transfer/import_messages.h"
#include "transfer/otpauth_uri.h"
#include "transfer/qr_import.h"
#include "ui/flows/screen_flow.h"
#include "ui/flows/transfer_flows.h"

#include <QMetaObject>

#include <algorithm>

namespace quillkey {

namespace {

const QString kDeleteAccount = QStringLiteral("删除账户");
const QString kCancel = QStringLiteral("取消");
const QString kDelete = QStringLiteral("删除");
const QString kRemovePrefix = QStringLiteral("移除 ");
const QString kRemoveSeparator = QStringLiteral(" / ");
const QString kRemoveSuffix = QStringLiteral(" 吗？");
const QString kImportFailed = QStringLiteral("导入失败");
const QString kImportDone = QStringLiteral("导入完成");
const QString kDeleteFailed = QStringLiteral("删除失败");
const QString kActionFailed = QStringLiteral("操作失败");

} // namespace

// The code list and the scan collector both take the screen's clock, so the codes, the countdowns
// and the copied marks all read the same time.
HomeScreen::HomeScreen(Services services, PageFactory settingsPage, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_settingsPage(std::move(settingsPage))
    , m_codes(m_services.clock)
    , m_collector(m_services.clock)
{
    // The timer is single-shot, and scheduleTick re-arms it after each timeout with a delay worked
    // out again from the clock. A timer that repeated every 1000 ms would drift away from the
    // second boundary.
    m_ticker.setSingleShot(true);
    m_ticker.setTimerType(Qt::PreciseTimer);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        tick();
        scheduleTick();
    });
    // This timer fires when the earliest "已复制" mark ends. The refresh clears that mark, and the
    // timer is then set again for the next mark, if any.
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_codes.refresh();
        scheduleCopiedExpiry();
    });
    // A search that empties the list changes the count, and this connection turns that into the
    // NoMatch content.
    connect(&m_codes, &CodeListModel::countChanged, this, &HomeScreen::updateContent);
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::start()
{
    // The one way the list follows the vault: whoever changed it (a flow of this screen, settings,
    // an import, a sync), the store's notice brings the list up to date.
    connect(&m_services.store, &VaultStore::changed, this, &HomeScreen::scheduleReload);
    (void)reload();
    m_services.sync.requestSync(false);
    // This starts the ticker chain. Without it the codes and countdowns never move.
    scheduleTick();
}

void HomeScreen::scheduleReload()
{
    // A batch of changes in one turn (or a change made while a reload is queued) costs one read.
    if (m_reloadQueued) {
        return;
    }
    // The flag is cleared inside the lambda before reload() runs. A change that arrives while the
    // read is in progress therefore queues one more reload instead of being lost.
    m_reloadQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reloadQueued = false;
            (void)reload();
        },
        Qt::QueuedConnection);
}

void HomeScreen::scheduleTick()
{
    // Fire just after each whole second, so codes and countdowns change with the clock's second.
    const qint64 now = m_services.clock();
    // Takes the time up to the next whole second and also handles a negative clock. For example,
    // now = 12345 gives 1000 − 345 = 655, and now = −250 gives (−250 + 1000) % 1000 = 750, so 250.
    // When now = 13000, the result is a full 1000.
    const qint64 untilNextSecond = 1000 - (now % 1000 + 1000) % 1000;
    // The extra 5 ms makes the timer fire after the boundary. That way the clock already reads the
    // new second: 12345 leads to a firing at 13005.
    m_ticker.start(static_cast<int>(untilNextSecond) + 5);
}

void HomeScreen::scheduleCopiedExpiry()
{
    const qint64 next = m_codes.nextCopiedExpiry();
    if (next == 0) {
        m_copiedTimer.stop();
        return;
    }
    // An expiry that has already passed is clamped to 0, so the timer fires on the next turn of
    // the event loop.
    m_copiedTimer.start(static_cast<int>(std::max<qint64>(0, next - m_services.clock())));
}

void HomeScreen::tick()
{
    m_codes.refresh();
}

void HomeScreen::setClockNotice(const QString& notice)
{
    if (notice == m_clockNotice) {
        return;
    }
    m_clockNotice = notice;
    Q_EMIT clockNoticeChanged();
}

void HomeScreen::setSearchText(const QString& text)
{
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    m_codes.setFilter(text);
    Q_EMIT searchTextChanged();
    updateContent();
}

HomeScreen::Content HomeScreen::content() const
{
    return m_content;
}

void HomeScreen::updateContent()
{
    // The order of checks sets precedence: a load error beats loading, loading beats an empty
    // vault, and an empty vault beats no match. For example, an empty account list during the
    // first load shows Loading, not EmptyVault.
    Content next = List;
    if (!m_loadError.isEmpty()) {
        next = LoadFailed;
    } else if (m_loading) {
        next = Loading;
    } else if (m_codes.accounts().isEmpty()) {
        next = EmptyVault;
    } else if (m_codes.count() == 0) {
        next = NoMatch;
    }
    if (next != m_content) {
        m_content = next;
        Q_EMIT contentChanged();
    }
}

void HomeScreen::setLoading(bool loading)
{
    if (loading != m_loading) {
        m_loading = loading;
        Q_EMIT loadingChanged();
        updateContent();
    }
}

void HomeScreen::setImporting(bool importing)
{
    if (importing != m_importing) {
        m_importing = importing;
        Q_EMIT importingChanged();
    }
}

void HomeScreen::setLoadError(const QString& error)
{
    if (error != m_loadError) {
        m_loadError = error;
        Q_EMIT loadErrorChanged();
        updateContent();
    }
}

QCoro::Task<> HomeScreen::reload()
{
    // The failure is caught into failure and handled only after the self check. This way a screen
    // destroyed during getAccounts is never touched.
    QPointer<HomeScreen> self(this);
    VaultStore& store = m_services.store;
    std::exception_ptr failure;
    QList<Account> accounts;
    try {
        accounts = co_await store.getAccounts();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // Shown in place of the list, with a retry, so a broken vault never looks like a load
        // that is still running or like an empty vault.
        setLoading(false);
        setLoadError(errorText(failure));
        co_return;
    }
    // The accounts are set before the flags change, so that updateContent judges the new list.
    m_codes.setAccounts(std::move(accounts));
    setLoadError(QString());
    setLoading(false);
    // This call is still needed on a reload from a store notice. There, loading and error are
    // already settled, so those setters emit nothing and never reach updateContent.
    updateContent();
    Q_EMIT accountsReloaded();
}

void HomeScreen::retryLoad()
{
    // The error is cleared before loading is set, so the content moves from LoadFailed to Loading.
    setLoadError(QString());
    setLoading(true);
    (void)reload();
}

void HomeScreen::showCodes()
{
    setSearchText(QString());
}

void HomeScreen::copy(int row)
{
    const QString code = m_codes.currentCode(row);
    // An empty code means the secret cannot make one. In that case nothing is copied and no mark
    // is shown.
    if (code.isEmpty()) {
        return;
    }
    m_services.clipboard.setText(code);
    // The mark is keyed by the account id, so it stays with the account when rows move. The expiry
    // timer is then set for it.
    m_codes.markCopied(m_codes.accountAt(row).id());
    scheduleCopiedExpiry();
}

bool HomeScreen::copyFirst()
{
    if (m_codes.count() == 0) {
        return false;
    }
    copy(0);
    return true;
}

bool HomeScreen::typeToSearch(const QString& typed, int modifiers)
{
    // Shift and the keypad flag come with ordinary text; Ctrl, Alt or Meta make shortcuts, except
    // Ctrl and Alt together, which is how Windows reports AltGr (the @ of many keyboards).
    const bool control = (modifiers & Qt::ControlModifier) != 0;
    const bool alt = (modifiers & Qt::AltModifier) != 0;
    // For example, with no modifiers, or with Ctrl and Alt together, control equals alt and the
    // text goes through. Ctrl alone or Alt alone is rejected. Only the first character is checked
    // for whitespace.
    if (typed.isEmpty() || (modifiers & Qt::MetaModifier) != 0 || control != alt || typed.front().isSpace()) {
        return false;
    }
    // An emoji arrives as a surrogate pair. A lone surrogate is not printable, so surrogates are
    // allowed explicitly.
    if (!std::all_of(typed.cbegin(), typed.cend(), [](QChar c) { return c.isPrint() || c.isSurrogate(); })) {
        return false;
    }
    setSearchText(m_searchText + typed);
    return true;
}

bool HomeScreen::clearSearch()
{
    if (m_searchText.isEmpty()) {
        return false;
    }
    setSearchText(QString());
    return true;
}

void HomeScreen::showMoreActions(int row)
{
    // The row comes from QML, so it is checked against the model's current count.
    if (row < 0 || row >= m_codes.count()) {
        return;
    }
    (void)moreActionsFlow(m_codes.accountAt(row));
}

QCoro::Task<> HomeScreen::moreActionsFlow(Account account)
{
    // Named, not temporaries: GCC 12 mishandles temporaries with destructors inside co_await.
    const QPointer<QObject> screen(this);
    ScreenFlow::FailureView show = ScreenFlow::alert(m_services.dialogs, kDeleteFailed);
    co_await ScreenFlow::run(screen, deleteSteps(std::move(account)), std::move(show));
}

QCoro::Task<> HomeScreen::deleteSteps(Account account)
{
    QPointer<HomeScreen> self(this);
    // A local Services value lets the steps after each co_await reach dialogs, the store and sync
    // without going through this.
    const Services services = m_services;
    const QList<SheetAction> actions {SheetAction {kDeleteAccount, true}};
    const int action = co_await services.dialogs.actionSheet(account.issuer(), account.name(), actions, kCancel);
    // The sheet has only one action, at index 0. Any other value, such as cancel, ends the flow.
    if (!self || action != 0) {
        co_return;
    }
    const QString question = kRemovePrefix + account.issuer() + kRemoveSeparator + account.name() + kRemoveSuffix;
    const bool confirmed = co_await services.dialogs.confirm(kDeleteAccount, question, kCancel, kDelete, true);
    if (!self || !confirmed) {
        co_return;
    }
    // The list is not edited here: the store's change notice leads to scheduleReload.
    co_await services.store.deleteAccount(account.id());
    services.sync.requestSync(false);
}

void HomeScreen::openSettings()
{
    (void)settingsFlow();
}

QCoro::Task<> HomeScreen::settingsFlow()
{
    const QPointer<QObject> screen(this);
    ScreenFlow::FailureView show = ScreenFlow::alert(m_services.dialogs, kActionFailed);
    co_await ScreenFlow::run(screen, settingsSteps(), std::move(show));
}

QCoro::Task<> HomeScreen::settingsSteps()
{
    // With no settings page factory, the flow does nothing.
    if (!m_settingsPage) {
        co_return;
    }
    const Services services = m_services;
    co_await services.navigator.push(m_settingsPage());
    // What settings changed reaches the list through the store's notices; only the sync is asked here.
    services.sync.requestSync(false);
}

void HomeScreen::add()
{
    if (m_importing) {
        return;
    }
    (void)addFlow();
}

QCoro::Task<> HomeScreen::addFlow()
{
    // add() already checked this flag. It is checked again here because addFlow is a separate
    // entry point.
    if (m_importing) {
        co_return;
    }
    const QPointer<QObject> screen(this);
    ScreenFlow::FailureView show = ScreenFlow::alert(m_services.dialogs, kActionFailed);
    co_await ScreenFlow::run(screen, addSteps(), std::move(show));
}

QCoro::Task<> HomeScreen::addSteps()
{
    QPointer<HomeScreen> self(this);
    const PageResult answer = co_await m_services.navigator.present(std::make_unique<AddAccountSheet>());
    if (!self || !answer.completed) {
        co_return;
    }
    switch (static_cast<AddAccountSheet::Choice>(answer.choice)) {
    case AddAccountSheet::QrImage:
        co_await qrImageImportFlow();
        break;
    case AddAccountSheet::File:
        co_await fileImportFlow();
        break;
    case AddAccountSheet::ManualEntry:
        co_await manualEntryFlow();
        break;
    default:
        break;
    }
}

QCoro::Task<> HomeScreen::fileImportFlow()
{
    // The importing flag stays set for the whole run, which blocks a second import. It is cleared
    // only if the screen still exists afterwards.
    if (m_importing) {
        co_return;
    }
    QPointer<HomeScreen> self(this);
    setImporting(true);
    const QPointer<QObject> screen(this);
    ScreenFlow::FailureView show = ScreenFlow::alert(m_services.dialogs, kImportFailed);
    co_await ScreenFlow::run(screen, fileImportSteps(), std::move(show));
    if (self) {
        setImporting(false);
    }
}

QCoro::Task<> HomeScreen::fileImportSteps()
{
    QPointer<HomeScreen> self(this);
    const Services services = m_services;
    std::optional<FileImportOutcome> imported;
    // When m_importFile is set, it replaces the default pick-and-import path and receives the
    // chosen file's bytes.
    if (m_importFile) {
        const FileImporter importFile = m_importFile;
        const auto file = co_await services.filePicker.openFile(QString(), {}, QString());
        if (file) {
            QCoro::Task<std::optional<FileImportOutcome>> importing = importFile(file->bytes);
            imported = co_await std::move(importing);
        }
    } else {
        imported = co_await TransferFlows::pickAndImportFile(services.filePicker, services.store, services.clock);
    }
    // With no outcome there is nothing to report, and no sync is requested.
    if (!imported) {
        co_return;
    }
    services.sync.requestSync(false);
    // The sync is requested even if the screen is gone, but the alert needs the screen.
    if (self) {
        co_await services.dialogs.alert(kImportDone, imported->message());
    }
}

QCoro::Task<> HomeScreen::qrImageImportFlow()
{
    if (m_importing) {
        co_return;
    }
    QPointer<HomeScreen> self(this);
    setImporting(true);
    const QPointer<QObject> screen(this);
    ScreenFlow::FailureView show = ScreenFlow::alert(m_services.dialogs, kImportFailed);
    co_await ScreenFlow::run(screen, qrImageImportSteps(), std::move(show));
    if (self) {
        setImporting(false);
    }
}

QCoro::Task<> HomeScreen::qrImageImportSteps()
{
    QPointer<HomeScreen> self(this);
    FilePicker& files = m_services.filePicker;
    // The picker is limited to the image extensions that QrImport lists.
    const auto file = co_await files.openFile(QString(), QrImport::imageExtensions(), QString());
    if (!file || !self) {
        co_return;
    }
    co_await importScannedCode(QrImport::readCode(file->bytes));
}

QCoro::Task<> HomeScreen::importScannedCode(QString text)
{
    QPointer<HomeScreen> self(this);
    const Services services = m_services;
    // A standard code holds one account and is added at once. Any other code goes to the
    // collector, which gathers a group over several scans.
    if (QrImport::kindOf(text) == QrImport::CodeKind::Standard) {
        QList<Account> accounts {OtpauthUri::parse(text)};
        (void)co_await ImportAdd::addAll(services.store, std::move(accounts));
        services.sync.requestSync(false);
        co_return;
    }

    const GoogleBatchCollector::Step step = m_collector.add(text);
    // While the group is still incomplete, the alert reports progress and the flow waits for the
    // next scan.
    if (!step.complete) {
        co_await services.dialogs.alert(QStringLiteral("扫码导入"), step.progressMessage());
        co_return;
    }
    // A failed add leaves the group open, so the last code can be read again.
    const AddOutcome outcome = co_await ImportAdd::addAll(services.store, step.accounts);
    if (self) {
        m_collector.reset();
    }
    services.sync.requestSync(false);
    // A fully successful import stays silent. An alert appears only when codes were unsupported or
    // accounts were skipped.
    if (self && (step.unsupported > 0 || outcome.skipped > 0)) {
        co_await services.dialogs.alert(kImportDone, ImportMessages::shortMessage(outcome, step.unsupported));
    }
}

QCoro::Task<> HomeScreen::manualEntryFlow()
{
    const Services services = m_services;
    const PageResult saved = co_await services.navigator.push(std::make_unique<ManualEntryPage>(services.store));
    // The saved account reaches the list through the store's notice.
    if (saved.completed) {
        // The sync is requested only when the page reports that it saved something.
        services.sync.requestSync(false);
    }
}

} // namespace quillkey
