// signup, verify, login, logout, whoami: the cloud account of the app's vault, through the same
// account operations and the same sign-in step as the app's screens.
#include "cli_device_info.h"
#include "cloud/auth_service.h"
#include "cloud/device_reporter.h"
#include "cloud/http_exchange.h"
#include "cloud_options.h"
#include "command.h"
#include "core/errors.h"
#include "vault_access.h"

#include <QRegularExpression>
#include <QTimer>

#include <coroutine>
#include <csignal>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace quillkey::cli {

namespace {

const QString kResendFlag = QStringLiteral("resend");

QString missingCredentials()
{
    return QStringLiteral("请输入邮箱和密码");
}

QString notSignedIn()
{
    return QStringLiteral("当前未登录。");
}

// The terminal's settings while a password is typed without echo, to put back on Ctrl+C.
termios s_savedTerminal {};

void restoreTerminalAndExit(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string readLine()
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// A password is one line of standard input; at a terminal it is asked for without echo. It never
// comes from the command line, where other users and the shell history would see it.
QString readPassword(const QString& prompt)
{
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &s_savedTerminal) != 0) {
        return QString::fromUtf8(readLine());
    }
    termios quiet = s_savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    const auto previousHandler = std::signal(SIGINT, restoreTerminalAndExit);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    // Echo is off before the prompt shows, so nothing typed in answer to it is ever shown.
    printErr(prompt);
    const std::string line = readLine();
    tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerminal);
    std::signal(SIGINT, previousHandler);
    printErr(QStringLiteral("\n"));
    return QString::fromUtf8(line);
}

// The one positional e-mail address of a command, trimmed as the screens trim it.
QString emailArgument(const Arguments& args, qsizetype positionals)
{
    args.expectPositional(positionals);
    return args.positional().constFirst().trimmed();
}

// The device report that completeSignIn starts without waiting borrows the command's vault, so the
// command waits for it to end (within the report's own time limit) before closing the vault.
class WatchedReport : public DeviceReporting
{
public:
    explicit WatchedReport(DeviceReporting& inner)
        : m_inner(inner)
    { }

    QCoro::Task<> report(QString accessToken) override
    {
        m_running = true;
        std::exception_ptr failure;
        try {
            co_await m_inner.report(std::move(accessToken));
        } catch (...) {
            failure = std::current_exception();
        }
        m_running = false;
        if (m_waiter) {
            // On the next turn, once this report has finished unwinding.
            QTimer::singleShot(0, [waiter = std::exchange(m_waiter, {})] { waiter.resume(); });
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    // `co_await ended()` completes when no report is running.
    struct Ended
    {
        WatchedReport& watched;
        [[nodiscard]] bool await_ready() const noexcept { return !watched.m_running; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { watched.m_waiter = waiter; }
        void await_resume() const noexcept { }
    };
    [[nodiscard]] Ended ended() { return Ended {*this}; }

private:
    DeviceReporting& m_inner;
    bool m_running = false;
    std::coroutine_handle<> m_waiter;
};

// Stores the session as the app's screens do, reporting this device with the new token.
QCoro::Task<QString> signIn(AuthSession session, CloudEndpoint endpoint, int waitSeconds, VaultLock* heldLock)
{
    VaultLock lock;
    if (heldLock == nullptr) {
        co_await lockOrThrow(lock, waitSeconds);
    }
    Vault vault(true);
    const std::unique_ptr<DeviceInfo> device = platformDeviceInfo();
    DeviceReporter reporter(*device, vault.store, std::move(endpoint));
    const auto watched = std::make_shared<WatchedReport>(reporter);
    const QString email = co_await AuthService::completeSignIn(vault.store, std::move(session), watched);
    co_await watched->ended();
    co_return email;
}

void printSignedIn(const QString& email)
{
    printOut(QStringLiteral("已登录：%1\n").arg(email));
}

void printChallenge(const VerificationChallenge& challenge)
{
    printOut(challenge.message + u'\n');
    printOut(
        QStringLiteral("收到邮件后运行 quillkey-cli verify %1 <六位验证码> 完成验证并登录（密码从标准输入读取）。\n")
            .arg(challenge.email));
}

QCoro::Task<int> runSignup(const QStringList& arguments)
{
    const Arguments args(arguments, {kServiceOption, kWaitOption}, {});
    const QString email = emailArgument(args, 1);
    const int wait = waitSeconds(args);
    const AuthService auth(CloudApiClient(endpointFor(args)));

    const QString password = readPassword(QStringLiteral("密码（至少 8 位）："));
    if (email.isEmpty() || password.isEmpty()) {
        throw FormatError(missingCredentials());
    }
    if (password.size() < 8) {
        throw FormatError(QStringLiteral("密码至少 8 位"));
    }
    if (isatty(STDIN_FILENO) != 0 && readPassword(QStringLiteral("确认密码：")) != password) {
        throw FormatError(QStringLiteral("两次密码不一致"));
    }

    VerificationChallenge challenge;
    try {
        challenge = co_await auth.registerAccount(email, password);
    } catch (const ApiError& error) {
        // The service may answer with an error that still asks for the address to be verified.
        if (!error.verification()) {
            throw;
        }
        challenge = *error.verification();
    }
    if (challenge.session) {
        printOut(challenge.message + u'\n');
        printSignedIn(co_await signIn(*challenge.session, auth.client().endpoint(), wait, nullptr));
        co_return kExitOk;
    }
    printChallenge(challenge);
    co_return kExitOk;
}

QCoro::Task<int> runVerify(const QStringList& arguments)
{
    const Arguments args(arguments, {kServiceOption, kWaitOption}, {kResendFlag});
    const bool resend = args.flag(kResendFlag);
    const QString email = emailArgument(args, resend ? 1 : 2);
    const int wait = waitSeconds(args);
    const AuthService auth(CloudApiClient(endpointFor(args)));

    if (resend) {
        const QString password = readPassword(QStringLiteral("密码："));
        if (email.isEmpty() || password.isEmpty()) {
            throw FormatError(missingCredentials());
        }
        printChallenge(co_await auth.resendVerification(email, password));
        co_return kExitOk;
    }

    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    const QString code = args.positional().at(1).trimmed();
    if (!sixDigits.match(code).hasMatch()) {
        throw FormatError(QStringLiteral("请输入邮件中的六位验证码"));
    }
    const QString password = readPassword(QStringLiteral("密码："));
    if (email.isEmpty() || password.isEmpty()) {
        throw FormatError(missingCredentials());
    }
    // The vault must be free before the code is spent.
    VaultLock lock;
    co_await lockOrThrow(lock, wait);
    const AuthSession session = co_await auth.verifyEmail(email, password, code);
    printSignedIn(co_await signIn(session, auth.client().endpoint(), wait, &lock));
    co_return kExitOk;
}

QCoro::Task<int> runLogin(const QStringList& arguments)
{
    const Arguments args(arguments, {kServiceOption, kWaitOption}, {});
    const QString email = emailArgument(args, 1);
    const int wait = waitSeconds(args);
    const AuthService auth(CloudApiClient(endpointFor(args)));

    const QString password = readPassword(QStringLiteral("密码："));
    if (email.isEmpty() || password.isEmpty()) {
        throw FormatError(missingCredentials());
    }
    VaultLock lock;
    co_await lockOrThrow(lock, wait);
    AuthSession session;
    try {
        session = co_await auth.login(email, password);
    } catch (const ApiError& error) {
        if (!error.verification()) {
            throw;
        }
        printErr(error.message() + u'\n');
        printErr(QStringLiteral("运行 quillkey-cli verify %1 --resend 获取验证码，再运行 quillkey-cli verify %1 "
                                "<六位验证码> 完成验证并登录。\n")
                     .arg(error.verification()->email.isEmpty() ? email : error.verification()->email));
        co_return kExitFailure;
    }
    printSignedIn(co_await signIn(session, auth.client().endpoint(), wait, &lock));
    co_return kExitOk;
}

QCoro::Task<int> runLogout(const QStringList& arguments)
{
    const Arguments args(arguments, {kWaitOption}, {});
    args.expectPositional(0);
    VaultLock lock;
    co_await lockOrThrow(lock, waitSeconds(args));
    Vault vault(true);
    if (!co_await AuthService::isSignedIn(vault.store)) {
        printOut(notSignedIn() + u'\n');
        co_return kExitOk;
    }
    // Only this device forgets the session; the vault stays.
    co_await vault.store.signOut();
    printOut(QStringLiteral("已退出登录。\n"));
    co_return kExitOk;
}

// Who is signed in, as the service sees the stored token. Like the app at start, an unreachable
// service falls back to the stored address; a token the service refuses is reported.
QCoro::Task<int> runWhoami(const QStringList& arguments)
{
    const Arguments args(arguments, {kServiceOption}, {});
    args.expectPositional(0);
    const AuthService auth(CloudApiClient(endpointFor(args)));
    Vault vault;
    const auto token = co_await AuthService::readAccessToken(vault.store);
    if (!token || token->isEmpty()) {
        printErr(notSignedIn() + u'\n');
        co_return kExitFailure;
    }
    const QString stored = (co_await AuthService::readUserEmail(vault.store)).value_or(QString());
    QString confirmed;
    QString unconfirmed;
    try {
        confirmed = co_await auth.me(*token);
    } catch (const TransportError& error) {
        unconfirmed = error.message();
    }
    if (!confirmed.isEmpty()) {
        printOut(confirmed + u'\n');
        co_return kExitOk;
    }
    printOut(stored + u'\n');
    printErr(QStringLiteral("未能向云服务确认登录状态%1\n")
                 .arg(unconfirmed.isEmpty() ? QString() : QStringLiteral("：") + unconfirmed));
    co_return kExitOk;
}

void addAccountCommands(CommandTable& table)
{
    table.append({QStringLiteral("signup"),
        QStringLiteral("signup EMAIL [--service URL] [--wait SECONDS]  (password on standard input)"), runSignup});
    table.append({QStringLiteral("verify"),
        QStringLiteral("verify EMAIL CODE | verify EMAIL --resend  [--service URL] [--wait SECONDS]  (password on "
                       "standard input)"),
        runVerify});
    table.append({QStringLiteral("login"),
        QStringLiteral("login EMAIL [--service URL] [--wait SECONDS]  (password on standard input)"), runLogin});
    table.append({QStringLiteral("logout"), QStringLiteral("logout [--wait SECONDS]"), runLogout});
    table.append({QStringLiteral("whoami"), QStringLiteral("whoami [--service URL]"), runWhoami});
}

} // namespace

static const CommandGroup group(40, &addAccountCommands);

} // namespace quillkey::cli
