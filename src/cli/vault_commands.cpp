/*
 * Registers list, add and delete over the app's VaultStore. list opens the vault without the lock
 * and only reads. add and delete take the vault lock first and then open the vault writable, so
 * neither runs while another holder has the lock.
 */
#include "vault_commands.h"

#include "core/account_search.h"
#include "core/errors.h"
#include "core/manual_entry.h"
#include "core/totp_generator.h"
#include "vault_access.h"

#include <memory>

namespace quillkey::cli {

namespace {

QCoro::Task<int> runList(const QStringList& arguments)
{
    const Arguments args(arguments, {QStringLiteral("search")}, {QStringLiteral("json")});
    args.expectPositional(0);
    Vault vault;
    QList<Account> accounts = co_await vault.store.getAccounts();
    // The home screen's search: the same text finds the same accounts.
    const SearchQuery query(args.value(QStringLiteral("search")));
    // Filtering happens in memory after all accounts are loaded, keeping only those whose search
    // key matches the query.
    accounts.removeIf([&query](const Account& account) { return !AccountSearchKey(account).matches(query); });

    // --json prints the filtered accounts as their own JSON, indented by 2, and skips code
    // generation entirely.
    if (args.flag(QStringLiteral("json"))) {
        Json list = Json::array();
        for (const Account& account : accounts) {
            list.push_back(account.toJson());
        }
        printOut(dumpJsonText(list, 2) + u'\n');
        co_return kExitOk;
    }
    const TotpGenerator generator;
    QString text;
    for (const Account& account : accounts) {
        QString code;
        try {
            code = generator.generate(account.secret(), account.period(), account.digits(), account.algorithm());
        } catch (const FormatError&) {
            code = QStringLiteral("------");
        }
        // Each row holds issuer, name, code and seconds left, separated by tabs.
        text += QStringList {account.issuer(), account.name(), code,
                    QString::number(generator.remainingSeconds(account.period()))}
                    .join(u'\t')
            + u'\n';
    }
    printOut(text);
    co_return kExitOk;
}

QCoro::Task<int> runAdd(const QStringList& arguments)
{
    const Arguments args(
        arguments, {QStringLiteral("issuer"), QStringLiteral("name"), QStringLiteral("secret"), kWaitOption}, {});
    args.expectPositional(0);
    // The same checks and messages as the manual entry page; a missing option counts as empty.
    const Account account = manualEntryAccount(
        args.value(QStringLiteral("issuer")), args.value(QStringLiteral("name")), args.value(QStringLiteral("secret")));

    VaultLock lock;
    co_await lockOrThrow(lock, waitSeconds(args));
    Vault vault(true);
    co_await vault.store.saveAccount(account);
    // Prints the new account's id, which is the argument delete expects.
    printOut(account.id() + u'\n');
    co_return kExitOk;
}

QCoro::Task<int> runDelete(const QStringList& arguments)
{
    const Arguments args(arguments, {kWaitOption}, {});
    args.expectPositional(1);
    const QString id = args.positional().constFirst();

    VaultLock lock;
    co_await lockOrThrow(lock, waitSeconds(args));
    Vault vault(true);
    // The existence check runs under the lock, so no other writer that respects the lock can
    // remove the account between the check and the delete.
    const QList<Account> accounts = co_await vault.store.getAccounts();
    if (std::none_of(accounts.cbegin(), accounts.cend(), [&id](const Account& a) { return a.id() == id; })) {
        // A missing id becomes a FormatError, which main reports with kExitFailure.
        throw FormatError(QStringLiteral("找不到 ID 为 %1 的账户。").arg(id));
    }
    co_await vault.store.deleteAccount(id);
    co_return kExitOk;
}

} // namespace

void addVaultCommands(CommandTable& table)
{
    table.append({QStringLiteral("list"),
        QStringLiteral("list [--json] [--search TEXT]  (issuer, name, code, seconds left)"), runList});
    table.append(
        {QStringLiteral("add"), QStringLiteral("add --issuer I --name N --secret S [--wait SECONDS]"), runAdd});
    table.append({QStringLiteral("delete"), QStringLiteral("delete ID [--wait SECONDS]"), runDelete});
}

} // namespace quillkey::cli
