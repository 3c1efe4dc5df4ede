/*
 * Runs the command-line client as a separate process against three targets: a local cloud service,
 * a scripted HTTP server, and a loopback port where nothing listens. Each test checks the exit
 * code and the exact standard output and standard error of the account commands. initTestCase
 * starts the shared servers and points XDG_DATA_HOME at a temporary directory, and init signs out
 * before every test. Service-side effects are read back through LocalCloud (sent codes, mail
 * counts, its clock) and through a read-only sqlite3 query of the devices table. Commands aimed at
 * the silent port show what the client does offline, or that a command stops before anything is
 * sent.
 */
#include "cli/cli_runner.h"
#include "local_cloud.h"
#include "scripted_http_server.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey::test;
using Reply = quillkey::test::ScriptedHttpServer::Reply;

namespace {

// The binary path is fixed at build time by the QUILLKEY_CLI_BINARY macro.
const QString kCli = QStringLiteral(QUILLKEY_CLI_BINARY);

// The event loop keeps running meanwhile, so a scripted server in this process can answer it.
CliResult runCli(const QStringList& arguments, const QByteArray& input = {})
{
    // Each run may take up to 90000 ms; the returned CliResult holds exitCode, out and err.
    return runProgram(kCli, arguments, input, 90000);
}

// Output is compared as raw bytes, so expected text, including the Chinese messages, is encoded to
// UTF-8 before comparing.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

} // namespace

// The account commands work on the app's own keychain entry, so they run only inside the throwaway
// keyring of ./scripts/test (QUILLKEY_EXPECT_SECRET_SERVICE), never against a developer's real one.
// Every command names the service explicitly: none of them may reach the build's real address.
class TestCliAccount : public QObject
{
    Q_OBJECT

private:
    // Becomes XDG_DATA_HOME for every child process, and is removed with the test object.
    QTemporaryDir m_dataHome;
    // Holds the accounts, the mail log with verification codes, and a clock that tests can move
    // forward.
    LocalCloud m_cloud;
    // Answers every request with the reply last given to setReply, and records the requests it
    // receives.
    ScriptedHttpServer m_scripted;
    QString m_unreachable; // a loopback address where nothing listens

    // How many devices the service has on record for the user with this address (-1: unreadable).
    [[nodiscard]] int devicesOf(const QString& email) const
    {
        // Counts devices straight from the service's database, so the test sees what a sign-in
        // registered, independent of the client's own report.
        QProcess sqlite;
        // The first seven characters of databaseUrl() are dropped to get the argument passed to
        // sqlite3.
        sqlite.start(QStringLiteral("sqlite3"),
            {QStringLiteral("-readonly"), m_cloud.databaseUrl().mid(7),
                QStringLiteral("SELECT count(*) FROM devices JOIN users ON users.id = devices.user_id "
                               "WHERE users.email = '%1'")
                    .arg(email)});
        // A timeout after 30 s or a failing sqlite3 gives -1, so the checks against 0 or 1 fail
        // instead of passing by chance.
        if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0) {
            return -1;
        }
        bool ok = false;
        // Output such as "1\n" is trimmed to "1" and read as 1; anything non-numeric makes ok
        // false and the result -1.
        const int count = sqlite.readAllStandardOutput().trimmed().toInt(&ok);
        return ok ? count : -1;
    }

    // Builds the "--service <url>" pair that is appended to a command's arguments to pick its
    // target.
    [[nodiscard]] QStringList at(const QString& url) const { return {QStringLiteral("--service"), url}; }
    [[nodiscard]] QStringList atCloud() const { return at(m_cloud.baseUrl()); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("QUILLKEY_EXPECT_SECRET_SERVICE")) {
            QSKIP("needs the throwaway keyring of ./scripts/test; it would otherwise touch the real vault");
        }
        QVERIFY(m_dataHome.isValid());
        // The vault lock of the commands lives here.
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        QString why;
        // If start fails, why holds its reason, which is printed with the failure.
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        QVERIFY(m_scripted.listen());
        // Listening on port 0 takes a free loopback port. The server is destroyed at the end of
        // this function, so later connections to that port are refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        m_unreachable = QStringLiteral("http://127.0.0.1:") + QString::number(closed.serverPort());
    }

    void init()
    {
        // Every test starts signed out.
        QCOMPARE(runCli({QStringLiteral("logout")}).exitCode, 0);
    }

    // Sign-up to sign-out, as a person types it, with the password on standard input.
    void signUpVerifySignInSignOut()
    {
        const QString email = QStringLiteral("cli@example.test");
        const QByteArray password = "cli-pass-01\n";
        const QString cmd = QStringLiteral("quillkey-cli");
        const QByteArray signedIn = utf8(QStringLiteral("已登录：cli@example.test\n"));

        // Before sign-up, whoami exits with 1 and reports on standard error that nobody is signed
        // in.
        auto result = runCli(QStringList {QStringLiteral("whoami")} + atCloud());
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, utf8(QStringLiteral("当前未登录。\n")));

        // The password arrives on standard input with its newline, as a person would type it.
        result = runCli(QStringList {QStringLiteral("signup"), email} + atCloud(), password);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out,
            utf8(QStringLiteral("验证码已发送至你的邮箱，请查收\n收到邮件后运行 quillkey-cli verify cli@example.test "
                                "<六位验证码> 完成验证并登录（密码从标准输入读取）。\n")));
        // The code is taken from the service's own mail record of kind verify_email; it is empty
        // if no mail was sent.
        const auto code = m_cloud.latestCode(email, QStringLiteral("verify_email"));
        QVERIFY(code);

        // Before verification the sign-in says what to do instead.
        result = runCli(QStringList {QStringLiteral("login"), email} + atCloud(), password);
        QCOMPARE(result.exitCode, 1);
        // Only the start is compared, because the message goes on after the resend hint.
        QVERIFY2(result.err.startsWith(utf8(QStringLiteral("邮箱尚未验证，请先完成邮箱验证\n运行 ") + cmd
                     + QStringLiteral(" verify cli@example.test --resend"))),
            result.err.constData());

        // A wrong code is refused, and the message counts the attempts left: 4 after this first
        // miss.
        result = runCli(QStringList {QStringLiteral("verify"), email, QStringLiteral("000000")} + atCloud(), password);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, utf8(QStringLiteral("验证码错误，还可尝试 4 次\n")));

        // No device is recorded until verification succeeds, and verify itself signs in, so the
        // count goes from 0 to 1.
        QCOMPARE(devicesOf(email), 0);
        result = runCli(QStringList {QStringLiteral("verify"), email, *code} + atCloud(), password);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, signedIn);
        // The sign-in reported this device with the new token before the command ended.
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(devicesOf(email), 1);

        result = runCli(QStringList {QStringLiteral("whoami")} + atCloud());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, utf8(email + u'\n'));
        // Offline, the stored address is shown and the user is told it could not be confirmed.
        result = runCli(QStringList {QStringLiteral("whoami")} + at(m_unreachable));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, utf8(email + u'\n'));
        QVERIFY2(result.err.startsWith(utf8(QStringLiteral("未能向云服务确认登录状态："))), result.err.constData());

        // Sign-out needs no --service.
        result = runCli({QStringLiteral("logout")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, utf8(QStringLiteral("已退出登录。\n")));
        result = runCli(QStringList {QStringLiteral("whoami")} + atCloud());
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, utf8(QStringLiteral("当前未登录。\n")));

        // A wrong password gets the generic bad-email-or-password message with exit code 1.
        result = runCli(QStringList {QStringLiteral("login"), email} + atCloud(), "wrong-pass-1\n");
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, utf8(QStringLiteral("邮箱或密码错误\n")));
        result = runCli(QStringList {QStringLiteral("login"), email} + atCloud(), password);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, signedIn);
        result = runCli(QStringList {QStringLiteral("whoami")} + atCloud());
        QCOMPARE(result.out, utf8(email + u'\n'));
    }

    // A new code on request, after the service's resend interval.
    void resendCode()
    {
        const QString email = QStringLiteral("again@example.test");
        const QByteArray password = "again-pass-1\n";
        QCOMPARE(runCli(QStringList {QStringLiteral("signup"), email} + atCloud(), password).exitCode, 0);
        const QStringList resend
            = QStringList {QStringLiteral("verify"), email, QStringLiteral("--resend")} + atCloud();

        // An immediate resend is refused because the sign-up mail was sent within the service's
        // resend interval.
        auto result = runCli(resend, password);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.startsWith(utf8(QStringLiteral("发送过于频繁，请 "))), result.err.constData());

        // Moves the service's clock forward 61 s, past that interval, without the test waiting.
        m_cloud.advanceClock(61);
        result = runCli(resend, password);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.startsWith(utf8(QStringLiteral("验证码已重新发送，请查收邮件\n"))), result.out.constData());
        // Two mails: the one from sign-up and this resend.
        QCOMPARE(m_cloud.mailCount(email, QStringLiteral("verify_email")), 2);
        const auto code = m_cloud.latestCode(email, QStringLiteral("verify_email"));
        QVERIFY(code);
        // The code from the latest mail verifies the account.
        result = runCli(QStringList {QStringLiteral("verify"), email, *code} + atCloud(), password);
        QCOMPARE(result.exitCode, 0);
    }

    // Mistakes caught before anything is sent: usage (status 2) or the screens' checks (status 1).
    void mistakes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // the start of standard error

        // Usage errors exit with 2, and their message starts with the program and command name.
        QTest::newRow("signup without address") << QStringList {QStringLiteral("signup")} << QByteArray() << 2
                                                << QStringLiteral("quillkey-cli signup: expected 1 argument(s)");
        QTest::newRow("verify without code")
            << QStringList {QStringLiteral("verify"), QStringLiteral("a@example.test")} << QByteArray() << 2
            << QStringLiteral("quillkey-cli verify: expected 2 argument(s)");
        // No --password option exists, so a password can only come from standard input or the
        // prompt.
        QTest::newRow("password on the command line")
            << QStringList {QStringLiteral("login"), QStringLiteral("a@example.test"), QStringLiteral("--password"),
                   QStringLiteral("secret-pass")}
            << QByteArray() << 2 << QStringLiteral("quillkey-cli login: unknown option --password");
        QTest::newRow("whoami with an argument")
            << QStringList {QStringLiteral("whoami"), QStringLiteral("me")} << QByteArray() << 2
            << QStringLiteral("quillkey-cli whoami: expected 0 argument(s)");
        // A code with letters fails the client's own check and exits with 1, even though a valid
        // password is given.
        QTest::newRow("code of letters") << QStringList {QStringLiteral("verify"), QStringLiteral("a@example.test"),
            QStringLiteral("12ab56")} << QByteArray("good-pass-1\n")
                                         << 1 << QStringLiteral("请输入邮件中的六位验证码\n");
        // Empty standard input means no password, which gets the same message as a missing
        // address.
        QTest::newRow("no password") << QStringList {QStringLiteral("login"), QStringLiteral("a@example.test")}
                                     << QByteArray() << 1 << QStringLiteral("请输入邮箱和密码\n");
        // An address of spaces only counts as missing.
        QTest::newRow("blank address") << QStringList {QStringLiteral("login"), QStringLiteral("  ")}
                                       << QByteArray("good-pass-1\n") << 1 << QStringLiteral("请输入邮箱和密码\n");
        // "short" has 5 characters, below the 8-character minimum required at sign-up.
        QTest::newRow("short password at sign-up")
            << QStringList {QStringLiteral("signup"), QStringLiteral("a@example.test")} << QByteArray("short\n") << 1
            << QStringLiteral("密码至少 8 位\n");
        // Plain http to a host other than loopback is refused while the address is checked. This
        // row carries its own --service, so the unreachable address is not added.
        QTest::newRow("plain http elsewhere")
            << QStringList {QStringLiteral("login"), QStringLiteral("a@example.test"), QStringLiteral("--service"),
                   QStringLiteral("http://cloud.example.test")}
            << QByteArray("good-pass-1\n") << 1 << QStringLiteral("云服务地址无效：http://cloud.example.test");
    }
    void mistakes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        // Nothing listens there: a command that went on to send would fail differently.
        if (!arguments.contains(QStringLiteral("--service"))) {
            arguments += at(m_unreachable);
        }
        const auto result = runCli(arguments, input);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.startsWith(utf8(error)), result.err.constData());
        // Standard output stays empty in every row; all the error text goes to standard error.
        QCOMPARE(result.out, QByteArray());
    }

    // At a terminal (a real pseudo-terminal made by script(1)) the password is asked for and not echoed.
    void passwordPromptAtATerminal()
    {
        const QString email = QStringLiteral("tty@example.test");
        const QByteArray password = "tty-pass-word-1";
        // Signs up, verifies and signs out first, so the login below meets a verified account and
        // has to ask for the password.
        QCOMPARE(runCli(QStringList {QStringLiteral("signup"), email} + atCloud(), password + '\n').exitCode, 0);
        const auto code = m_cloud.latestCode(email, QStringLiteral("verify_email"));
        QVERIFY(code);
        QCOMPARE(runCli(QStringList {QStringLiteral("verify"), email, *code} + atCloud(), password + '\n').exitCode, 0);
        QCOMPARE(runCli({QStringLiteral("logout")}).exitCode, 0);

        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        QVERIFY2(!script.isEmpty(), "script(1) from util-linux is missing");
        QProcess terminal;
        // Merged channels let the prompt, the result and any echo be searched in a single buffer.
        terminal.setProcessChannelMode(QProcess::MergedChannels);
        // -q drops script's own banners, -e passes on the child's exit code, -c runs the joined
        // command through a shell, and /dev/null discards the typescript. The parts are joined
        // with spaces, so the binary path and URL must contain none.
        terminal.start(script,
            {QStringLiteral("-qec"),
                QStringList {kCli, QStringLiteral("login"), email, QStringLiteral("--service"), m_cloud.baseUrl()}.join(
                    u' '),
                QStringLiteral("/dev/null")});
        QVERIFY(terminal.waitForStarted(10000));
        QByteArray seen;
        // Type the password only once it is asked for, as a person would.
        QVERIFY(QTest::qWaitFor(
            [&] {
                seen += terminal.readAll();
                return seen.contains(utf8(QStringLiteral("密码：")));
            },
            30000));
        terminal.write(password + '\n');
        // Up to 90 s for the login to finish, the same limit runCli uses.
        QVERIFY(QTest::qWaitFor([&terminal] { return terminal.state() == QProcess::NotRunning; }, 90000));
        seen += terminal.readAll();
        QCOMPARE(terminal.exitCode(), 0);
        QVERIFY2(seen.contains(utf8(QStringLiteral("已登录：tty@example.test"))), seen.constData());
        // The password never shows in the terminal output, which proves echo was off while it was
        // typed.
        QVERIFY2(!seen.contains(password), seen.constData());
    }

    // A success answer without a token is refused, and nothing is stored.
    void invalidSessionStoresNothing()
    {
        // A success status whose access_token is empty.
        m_scripted.setReply(Reply::http(
            200, R"({"access_token":"","user":{"email":"a@example.test"}})", {{"Content-Type", "application/json"}}));
        auto result
            = runCli(QStringList {QStringLiteral("login"), QStringLiteral("a@example.test")} + at(m_scripted.baseUrl()),
                "good-pass-1\n");
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, utf8(QStringLiteral("服务器返回的认证信息无效\n")));
        // The request body holds the address and the password without the newline read from
        // standard input.
        QCOMPARE(m_scripted.requests().constLast().body,
            QByteArray(R"({"email":"a@example.test","password":"good-pass-1"})"));
        // whoami against the unreachable port shows no stored session. If one had been stored,
        // whoami would print its address, as the offline check in the first test shows.
        result = runCli(QStringList {QStringLiteral("whoami")} + at(m_unreachable));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, utf8(QStringLiteral("当前未登录。\n")));
    }
};

// Runs the tests with a console-only application and its event loop, which the scripted server
// inside this process needs.
QTEST_GUILESS_MAIN(TestCliAccount)
#include "tst_cli_account.moc"
