#pragma once

#include "ui/home/home_screen.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace quillkey {

class VaultStore;

// The first screen: reads the local document, restores the stored session and then shows the home
// screen, or an error view with "重试".
class StartupGate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY stateChanged)
    Q_PROPERTY(QString loadErrorCause READ loadErrorCause NOTIFY stateChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(QString signedInEmail READ signedInEmail NOTIFY sessionChanged)
    Q_PROPERTY(quillkey::HomeScreen* home READ home NOTIFY homeChanged)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    enum State {
        Loading,
        Failed,
        Ready,
    };
    Q_ENUM(State)

    static inline const QString kAccessTokenKey = QStringLiteral("auth_access_token_v1");
    static inline const QString kUserEmailKey = QStringLiteral("auth_user_email_v1");
    static inline const QString kLoadFailed
        = QStringLiteral("无法读取本地数据。请允许浏览器保存本站会话数据，然后重试。");
    // The cause shown beneath the fixed text when another process holds the vault.
    static inline const QString kVaultInUse
        = QStringLiteral("另一个岚钥窗口或 quillkey-cli 命令正在使用本机的保险库。关闭它后重试。");

    // Makes the home screen once the gate is ready.
    using HomeFactory = std::function<std::unique_ptr<HomeScreen>(StartupGate& gate)>;
    // Runs first in every load; a failure shows the error view with the failure's message beneath
    // the fixed text (the app takes the vault lock here and throws kVaultInUse when it is held).
    using Preparation = std::function<void()>;

    StartupGate(
        VaultStore* store, QString version, HomeFactory makeHome, Preparation prepare = {}, QObject* parent = nullptr);
    ~StartupGate() override;

    [[nodiscard]] State state() const;
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] QString loadError() const { return m_loadError.value_or(QString()); }
    // What made the load fail, in the failure's own words; empty unless the error view shows.
    [[nodiscard]] const QString& loadErrorCause() const { return m_loadErrorCause; }
    [[nodiscard]] bool signedIn() const { return m_signedIn; }
    // The e-mail of the signed-in user; empty while signed out.
    [[nodiscard]] QString signedInEmail() const;
    [[nodiscard]] HomeScreen* home() const { return m_home.get(); }
    [[nodiscard]] const QString& version() const { return m_version; }

    // Runs the startup sequence (once, when the gate is first shown).
    void start();
    Q_INVOKABLE void retry();

    QCoro::Task<> load();
    // Ends the session in the store, then shows the user as signed out.
    QCoro::Task<> signOut();
    // The sign-in flow has stored the session: show the user as signed in.
    void signedInAs(const QString& email);

Q_SIGNALS:
    void stateChanged();
    void sessionChanged();
    void homeChanged();

private:
    void setSession(bool signedIn, std::optional<QString> email);
    void finishLoading(std::optional<QString> error, QString cause = {});

    QPointer<VaultStore> m_store;
    QString m_version;
    HomeFactory m_makeHome;
    Preparation m_prepare;
    bool m_loading = true;
    std::optional<QString> m_loadError;
    QString m_loadErrorCause;
    bool m_signedIn = false;
    std::optional<QString> m_signedInEmail;
    std::unique_ptr<HomeScreen> m_home;
};

} // namespace quillkey
