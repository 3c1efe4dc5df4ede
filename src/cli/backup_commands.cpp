// backup: writes the active vault as one encrypted backup file, as the app's automatic backups do.
#include "backup_commands.h"

#include "backup/backup_crypto.h"
#include "command.h"
#include "core/errors.h"
#include "transfer/file_export.h"
#include "transfer/quillkey_json.h"
#include "vault_access.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <iostream>
#include <string>

#if defined(Q_OS_UNIX)
#include <termios.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace quillkey::cli {

namespace {

// Decides whether the password is asked for twice and typed without echo. On Windows,
// GetConsoleMode succeeds only for a console handle, so a pipe or file gives false. Other
// platforms always count as not a terminal.
bool stdinIsTerminal()
{
#if defined(Q_OS_UNIX)
    return ::isatty(STDIN_FILENO) == 1;
#elif defined(Q_OS_WIN)
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return false;
#endif
}

// Turns the terminal's echo off for as long as it lives.
class EchoOff
{
public:
    // Saves the current terminal or console mode before clearing echo. When the mode cannot be
    // read (standard input is no terminal), m_active stays false and nothing is changed or later
    // restored. TCSAFLUSH also drops input typed but not yet read.
    EchoOff()
    {
#if defined(Q_OS_UNIX)
        m_active = ::tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (m_active) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
#elif defined(Q_OS_WIN)
        m_handle = GetStdHandle(STD_INPUT_HANDLE);
        m_active = GetConsoleMode(m_handle, &m_saved) != 0;
        if (m_active) {
            SetConsoleMode(m_handle, m_saved & ~DWORD(ENABLE_ECHO_INPUT));
        }
#endif
    }
    ~EchoOff()
    {
#if defined(Q_OS_UNIX)
        if (m_active) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
        }
#elif defined(Q_OS_WIN)
        if (m_active) {
            SetConsoleMode(m_handle, m_saved);
        }
#endif
    }
    // A copy would restore the saved mode a second time when it is destroyed.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_active = false;
#if defined(Q_OS_UNIX)
    termios m_saved {};
#elif defined(Q_OS_WIN)
    HANDLE m_handle = nullptr;
    DWORD m_saved = 0;
#endif
};

// The accounts are read before any password is asked for, so a vault that cannot be read fails
// before anything is typed. The key derived once serves both for sealing and for reading back.
QCoro::Task<int> runBackup(const QStringList& arguments)
{
    const Arguments args(arguments, {}, {});
    args.expectPositional(1);
    const QString path = args.positional().constFirst();

    Vault vault;
    const QList<Account> accounts = co_await vaultAccountsForExport(vault.store);

    const QString password = readSecretLine(QStringLiteral("备份密码："));
    // Typed blind, a new password is typed twice; a script gives it once.
    const QString repeated = stdinIsTerminal() ? readSecretLine(QStringLiteral("再次输入备份密码：")) : password;
    // A problem text, when present, rejects the pair. Piped input passes the same password twice,
    // so only the rules on a new password apply.
    if (const auto problem = BackupKey::checkNewPassword(password, repeated)) {
        throw FormatError(*problem);
    }
    const BackupKey key = BackupKey::derive(password);
    const QByteArray plaintext = QuillkeyJson::write(accounts).toUtf8();
    const QByteArray sealed = BackupCrypto::seal(plaintext, key);

    // A temporary file renamed into place: the name never shows a half-written backup.
    QSaveFile file(path);
    // The checks short-circuit, so commit runs only after the whole buffer was written. The
    // QSaveFile's temporary file is not renamed unless commit succeeds.
    if (!file.open(QIODevice::WriteOnly) || file.write(sealed) != sealed.size() || !file.commit()) {
        throw StateError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    }
    // What is on the disk must open with the password before the command says it is saved.
    QFile written(path);
    // A file that cannot be reopened, or that decrypts to anything other than the exact plaintext,
    // counts as a failed backup, even though the rename already happened.
    if (!written.open(QIODevice::ReadOnly) || BackupCrypto::open(written.readAll(), key) != plaintext) {
        throw StateError(QStringLiteral("写入的备份无法读回：%1").arg(path));
    }
    printOut(QStringLiteral("已成功保存 %1（%2 个账户）。\n").arg(QFileInfo(path).fileName()).arg(accounts.size()));
    co_return kExitOk;
}

void addBackupCommands(CommandTable& table)
{
    table.append({QStringLiteral("backup"),
        QStringLiteral("backup OUT  (an encrypted backup of the vault; the password is read from standard input)"),
        runBackup});
}

// Registers at static initialisation; order 35 lists backup before the account commands, which use
// 40.
const CommandGroup group(35, &addBackupCommands);

} // namespace

QString readSecretLine(const QString& prompt)
{
    std::string line;
    bool got = false;
    if (stdinIsTerminal()) {
        // The prompt goes to standard error, so standard output holds only the command's result.
        printErr(prompt);
        {
            // The inner block restores echo before the newline is printed.
            const EchoOff quiet;
            got = static_cast<bool>(std::getline(std::cin, line));
        }
        // The Enter that was not echoed.
        printErr(QStringLiteral("\n"));
    } else {
        got = static_cast<bool>(std::getline(std::cin, line));
    }
    // getline fails only when nothing at all was read, so an empty line followed by Enter returns
    // an empty string. That empty string is left for checkNewPassword to judge.
    if (!got && line.empty()) {
        throw StateError(QStringLiteral("没有读到备份密码。"));
    }
    // Drops the carriage return of a line that ended with CR LF.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return QString::fromStdString(line);
}

} // namespace quillkey::cli
