/*
 * Turns the sync engine's status into the card's texts, mark and button, and runs the button's
 * action. describe() depends only on its inputs: the syncing flag, the snapshot and the local
 * error. That lets it work without an engine. redraw() calls describe() on every change notice
 * from the engine and emits changed() only when the resulting Face differs from the stored one.
 * activate() acts on the stored Face, so the button always does what the last drawn card offered.
 * Whether sign-in is allowed is the one flag kept outside the Face.
 */
#include "sync_status_card.h"

#include "sync/sync_engine.h"
#include "sync/sync_error.h"

namespace quillkey {

namespace {

// Only reached when an error kind is present and the user is not in the never-signed-in case.
// kResponse and any unknown kind share one text.
QString explanationFor(const QString& kind)
{
    if (kind == sync_kind::kAuth) {
        return QStringLiteral("登录已过期，重新登录后继续同步。");
    }
    if (kind == sync_kind::kNetwork) {
        return QStringLiteral("无法连接网络，本机数据仍可使用。");
    }
    if (kind == sync_kind::kTimeout) {
        return QStringLiteral("连接超时，请检查网络后重试。");
    }
    if (kind == sync_kind::kServer) {
        return QStringLiteral("云端暂时不可用，请稍后重试。");
    }
    if (kind == sync_kind::kConflict) {
        return QStringLiteral("验证码记录存在同步冲突，请确认登录账号并更新客户端。");
    }
    if (kind == sync_kind::kResponse) {
        return QStringLiteral("暂时无法确认云端数据，请重试。");
    }
    if (kind == sync_kind::kStorage) {
        return QStringLiteral("无法保存同步状态，请检查本机存储后重试。");
    }
    // A kind this version does not know (a newer one wrote it): still a failure, with a neutral text.
    return QStringLiteral("暂时无法确认云端数据，请重试。");
}

} // namespace

SyncStatusCard::Face SyncStatusCard::describe(const Inputs& inputs, const std::optional<QTimeZone>& zone)
{
    const bool syncing = inputs.syncing;
    const auto count = inputs.status.pending.size();
    // An error from this device takes precedence over the one recorded in the snapshot, so a local
    // failure shows even when the stored error names another kind.
    const std::optional<QString> kind = inputs.localError ? inputs.localError : inputs.status.error;
    const bool needsSignIn = SyncEngine::needsSignIn(inputs.status);
    // Separates a user who never signed in (no email) from one whose session ended. An auth error
    // always counts as an ended session, even without an email.
    const bool notSignedIn = needsSignIn && !inputs.status.email && kind != sync_kind::kAuth;
    const std::optional<QDateTime>& last = inputs.status.lastSuccess;

    Face face;
    // Title precedence is a running sync, then sign-in, then the idle cases. An error does not
    // change the title while syncing or while sign-in is needed.
    if (syncing) {
        face.title = last ? QStringLiteral("正在同步…") : QStringLiteral("正在进行首次同步…");
    } else if (needsSignIn) {
        face.title = notSignedIn ? QStringLiteral("登录后开始同步") : QStringLiteral("需要重新登录");
    } else if (!kind && count == 0) {
        face.title = last ? QStringLiteral("已与云端同步") : QStringLiteral("尚未完成首次同步");
    } else if (!kind) {
        face.title = QStringLiteral("有 %1 项更改待同步").arg(count);
    } else {
        face.title = QStringLiteral("同步未完成");
    }

    // The order differs from the title's. An ended session (needsSignIn but not notSignedIn) falls
    // through to the error kind's text, or to the idle texts when there is no error.
    if (syncing) {
        face.explanation = QStringLiteral("同步期间可以继续使用验证码。");
    } else if (notSignedIn) {
        face.explanation = QStringLiteral("验证码已保存在本机，注册或登录后会自动同步到账号。");
    } else if (kind) {
        face.explanation = explanationFor(*kind);
    } else if (count == 0) {
        face.explanation = QStringLiteral("同步本机更改，并获取云端最新数据。");
    } else {
        face.explanation = QStringLiteral("本机更改已保存，正在等待同步到云端。");
    }

    // With 3 queued changes and no error, the title and this line both carry 3. With 0 changes
    // this line stays empty.
    if (count > 0) {
        face.pendingLine = QStringLiteral("待同步：%1 项更改").arg(count);
    }
    if (last) {
        // The time is converted only for display. For example, a success at 12:00:00 UTC shown in
        // a UTC+8 zone reads 20:00:00.
        const QDateTime shown = zone ? last->toTimeZone(*zone) : last->toLocalTime();
        face.lastSyncLine = QStringLiteral("上次成功同步：") + shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    } else {
        face.lastSyncLine = QStringLiteral("上次成功同步：尚无记录");
    }
    // The hint appears only for an error the Sync button handles: not while sign-in is needed and
    // not for a storage failure.
    if (kind && !needsSignIn && kind != sync_kind::kStorage) {
        face.retryHint = QStringLiteral("应用打开时会自动重试，也可立即手动重试。");
    }

    // The action chosen here drives buttonEnabled(). None disables the button while syncing, and
    // SignIn is further gated by setSignInAvailable().
    if (syncing) {
        face.buttonLabel = QStringLiteral("同步中…");
        face.action = Action::None;
    } else if (needsSignIn) {
        face.buttonLabel = notSignedIn ? QStringLiteral("登录 / 注册") : QStringLiteral("重新登录");
        face.action = Action::SignIn;
    } else {
        face.buttonLabel = kind ? QStringLiteral("重试同步") : QStringLiteral("立即同步");
        face.action = Action::Sync;
    }

    face.mark = syncing ? Spinner : (kind ? Warning : Cloud);
    // The light red card only for a failure at rest: a run in progress keeps the neutral fill.
    face.warning = kind.has_value() && !syncing;
    return face;
}

SyncStatusCard::SyncStatusCard(SyncEngine& engine, std::function<void()> signIn, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_signIn(std::move(signIn))
{
    connect(&m_engine, &SyncEngine::changed, this, &SyncStatusCard::redraw);
    redraw();
}

void SyncStatusCard::redraw()
{
    // No zone is passed, so the last success is shown in the system's local time.
    Face next = describe({m_engine.syncing(), m_engine.status(), m_engine.localError()});
    // Face has defaulted equality, so a notice that changes nothing visible emits no signal.
    if (next == m_face) {
        return;
    }
    m_face = std::move(next);
    Q_EMIT changed();
}

void SyncStatusCard::setSignInAvailable(bool available)
{
    // buttonEnabled() depends on this flag, which is not part of Face, so this setter emits
    // changed() itself.
    if (available != m_signInAvailable) {
        m_signInAvailable = available;
        Q_EMIT changed();
    }
}

void SyncStatusCard::activate()
{
    // Also covers calls from QML while the button is disabled. Activating during a sync, or with
    // sign-in turned off, does nothing.
    if (!buttonEnabled()) {
        return;
    }
    switch (m_face.action) {
    case Action::SignIn:
        // The sign-in callback may be empty. In that case the button is enabled but the call does
        // nothing.
        if (m_signIn) {
            m_signIn();
        }
        break;
    case Action::Sync:
        m_engine.requestSync(false);
        break;
    case Action::None:
        break;
    }
}

} // namespace quillkey
