#include "home_screen.h"

#include "add_account_sheet.h"
#include "core/errors.h"
#include "manual_entry_page.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "platform/sync_requester.h"
#include "storage/vault_store.h"
#include "transfer/file_import.h"
#include "transfer/import_context.h"
#include "transfer/qr_import.h"

#include <QLoggingCategory>

namespace quillkey {

namespace {

const QString kDeleteAccount = QStringLiteral("删除账户");
const QString kCancel = QStringLiteral("取消");
const QString kDelete = QStringLiteral("删除");
const QString kRemovePrefix = QStringLiteral("移除 ");
const QString kRemoveSeparator = QStringLiteral(" / ");
const QString kRemoveSuffix = QStringLiteral(" 吗？");

// Runs a flow to its end without anyone waiting for it; a failure nobody handled goes to the log.
QCoro::Task<> detach(QCoro::Task<> flow)
{
    try {
        co_await std::move(flow);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Home screen:" << errorText(error);
    }
}

} // namespace

HomeScreen::HomeScreen(Services services, PageFactory settingsPage, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_settingsPage(std::move(settingsPage))
    , m_codes(m_services.clock)
    , m_qrImport(std::make_unique<QrImport>(m_services.clock))
{
    m_ticker.setSingleShot(true);
    m_ticker.setTimerType(Qt::PreciseTimer);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        tick();
        scheduleTick();
    });
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_codes.refresh();
        scheduleCopiedExpiry();
    });
    connect(&m_codes, &CodeListModel::countChanged, this, &HomeScreen::updateContent);
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::start()
{
    if (m_services.store) {
        connect(m_services.store, &VaultStore::changed, this, [this] { detach(reload()); });
    }
    detach(reloadAndSync());
    scheduleTick();
}

void HomeScreen::scheduleTick()
{
    // Fire just after each whole second, so codes and countdowns change with the clock's second.
    const qint64 now = m_services.clock();
    const qint64 untilNextSecond = 1000 - (now % 1000 + 1000) % 1000;
    m_ticker.start(static_cast<int>(untilNextSecond) + 5);
}

void HomeScreen::scheduleCopiedExpiry()
{
    const qint64 next = m_codes.nextCopiedExpiry();
    if (next == 0) {
        m_copiedTimer.stop();
        return;
    }
    m_copiedTimer.start(static_cast<int>(std::max<qint64>(0, next - m_services.clock())));
}

void HomeScreen::tick()
{
    m_codes.refresh();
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
    Content next = List;
    if (m_loading) {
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

void HomeScreen::requestSync()
{
    if (m_services.sync) {
        m_services.sync->requestSync(false);
    }
}

QCoro::Task<> HomeScreen::reload()
{
    QPointer<HomeScreen> self(this);
    QPointer<VaultStore> store = m_services.store;
    if (!store) {
        co_return;
    }
    QList<Account> accounts = co_await store->getAccounts();
    if (!self) {
        co_return;
    }
    m_codes.setAccounts(std::move(accounts));
    setLoading(false);
    updateContent();
}

QCoro::Task<> HomeScreen::reloadAndSync()
{
    QPointer<HomeScreen> self(this);
    co_await reload();
    if (self) {
        requestSync();
    }
}

void HomeScreen::showCodes()
{
    setSearchText(QString());
}

void HomeScreen::copy(int row)
{
    const QString code = m_codes.currentCode(row);
    if (code.isEmpty() || !m_services.clipboard) {
        return;
    }
    m_services.clipboard->setText(code);
    m_codes.markCopied(m_codes.accountAt(row).id());
    scheduleCopiedExpiry();
}

void HomeScreen::showMoreActions(int row)
{
    if (row < 0 || row >= m_codes.count()) {
        return;
    }
    detach(moreActionsFlow(m_codes.accountAt(row)));
}

QCoro::Task<> HomeScreen::moreActionsFlow(Account account)
{
    QPointer<HomeScreen> self(this);
    Dialogs* dialogs = m_services.dialogs;
    QPointer<VaultStore> store = m_services.store;
    if (!dialogs || !store) {
        co_return;
    }
    const QList<SheetAction> actions {SheetAction {kDeleteAccount, true}};
    const int action = co_await dialogs->actionSheet(account.issuer(), account.name(), actions, kCancel);
    if (!self || action != 0) {
        co_return;
    }
    const QString question = kRemovePrefix + account.issuer() + kRemoveSeparator + account.name() + kRemoveSuffix;
    const bool confirmed = co_await dialogs->confirm(kDeleteAccount, question, kCancel, kDelete, true);
    if (!self || !confirmed || !store) {
        co_return;
    }
    co_await store->deleteAccount(account.id());
    if (!self) {
        co_return;
    }
    co_await reloadAndSync();
}

void HomeScreen::openSettings()
{
    detach(settingsFlow());
}

QCoro::Task<> HomeScreen::settingsFlow()
{
    if (!m_settingsPage || !m_services.navigator) {
        co_return;
    }
    QPointer<HomeScreen> self(this);
    Page page = m_settingsPage();
    co_await m_services.navigator->push(page.view, std::move(page.controller));
    if (!self) {
        co_return;
    }
    co_await reloadAndSync();
}

void HomeScreen::add()
{
    if (m_importing) {
        return;
    }
    detach(addFlow());
}

QCoro::Task<> HomeScreen::addFlow()
{
    if (m_importing || !m_services.navigator) {
        co_return;
    }
    QPointer<HomeScreen> self(this);
    const QVariant answer = co_await m_services.navigator->present(
        QString::fromLatin1(AddAccountSheet::kView), std::make_unique<AddAccountSheet>());
    if (!self || !answer.isValid()) {
        co_return;
    }
    switch (answer.toInt()) {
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

ImportContext HomeScreen::importContext()
{
    QPointer<HomeScreen> self(this);
    ImportContext context;
    context.store = m_services.store;
    context.dialogs = m_services.dialogs;
    context.sync = m_services.sync;
    context.reloadAccounts = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->reload();
        }
    };
    context.stillShown = [self] { return !self.isNull(); };
    return context;
}

QCoro::Task<> HomeScreen::fileImportFlow()
{
    if (m_importing || !m_services.filePicker || !m_services.store || !m_services.dialogs) {
        co_return;
    }
    QPointer<HomeScreen> self(this);
    setImporting(true);
    co_await FileImport::runFromHome(*m_services.filePicker, importContext(), m_services.clock);
    if (self) {
        setImporting(false);
    }
}

QCoro::Task<> HomeScreen::qrImageImportFlow()
{
    if (m_importing || !m_services.filePicker || !m_services.store || !m_services.dialogs) {
        co_return;
    }
    QPointer<HomeScreen> self(this);
    setImporting(true);
    co_await m_qrImport->run(*m_services.filePicker, importContext());
    if (self) {
        setImporting(false);
    }
}

QCoro::Task<> HomeScreen::manualEntryFlow()
{
    QPointer<HomeScreen> self(this);
    const QVariant saved = co_await m_services.navigator->push(
        QString::fromLatin1(ManualEntryPage::kView), std::make_unique<ManualEntryPage>(m_services.store));
    if (!self || saved != QVariant(true)) {
        co_return;
    }
    co_await reloadAndSync();
}

} // namespace quillkey
