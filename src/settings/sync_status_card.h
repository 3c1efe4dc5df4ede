#pragma once

#include "storage/sync_snapshot.h"

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace quillkey {

class SyncEngine;

// The card under the cloud sync switch: whether the vault is in step with the service, what still
// waits, when the last complete sync was, what went wrong, and the one action that helps (sync now,
// retry or sign in). It keeps no state of its own: every notice of the engine redraws it from the
// engine's current status.
class SyncStatusCard : public QObject
{
    Q_OBJECT
    // The view file is SyncStatusCard.qml; the model goes by another name in QML.
    QML_NAMED_ELEMENT(SyncStatus)
    QML_UNCREATABLE("Made by the settings screen")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(QString pendingLine READ pendingLine NOTIFY changed)
    Q_PROPERTY(QString lastSyncLine READ lastSyncLine NOTIFY changed)
    Q_PROPERTY(QString retryHint READ retryHint NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(Mark mark READ mark NOTIFY changed)
    Q_PROPERTY(bool warning READ warning NOTIFY changed)

public:
    // Beside the title.
    enum Mark {
        Spinner, // a run is in progress
        Cloud, // no failure
        Warning, // the last run failed
    };
    Q_ENUM(Mark)

    // What the button does.
    enum class Action {
        None,
        SignIn,
        Sync,
    };

    // What the card is drawn from.
    struct Inputs
    {
        bool syncing = false;
        SyncSnapshot status;
        std::optional<QString> localError;
    };

    // Everything the card shows. Lines that are not shown are empty.
    struct Face
    {
        QString title;
        QString explanation;
        QString pendingLine;
        QString lastSyncLine;
        QString retryHint;
        QString buttonLabel;
        Action action = Action::None;
        Mark mark = Cloud;
        bool warning = false;

        friend bool operator==(const Face&, const Face&) = default;
    };

    // The card for these inputs; the last success is shown in `zone` (the system's local time when
    // none is given).
    [[nodiscard]] static Face describe(const Inputs& inputs, const std::optional<QTimeZone>& zone = std::nullopt);

    // `signIn` is the settings screen's sign-in (then sync on and a forced run).
    SyncStatusCard(SyncEngine& engine, std::function<void()> signIn, QObject* parent = nullptr);

    [[nodiscard]] const Face& face() const { return m_face; }
    [[nodiscard]] QString title() const { return m_face.title; }
    [[nodiscard]] QString explanation() const { return m_face.explanation; }
    [[nodiscard]] QString pendingLine() const { return m_face.pendingLine; }
    [[nodiscard]] QString lastSyncLine() const { return m_face.lastSyncLine; }
    [[nodiscard]] QString retryHint() const { return m_face.retryHint; }
    [[nodiscard]] QString buttonLabel() const { return m_face.buttonLabel; }
    [[nodiscard]] bool buttonEnabled() const
    {
        return m_face.action == Action::Sync || (m_face.action == Action::SignIn && m_signInAvailable);
    }
    [[nodiscard]] Mark mark() const { return m_face.mark; }
    [[nodiscard]] bool warning() const { return m_face.warning; }

    // The button.
    Q_INVOKABLE void activate();
    // The screen turns the sign-in off while the account must not change (during an import).
    void setSignInAvailable(bool available);

Q_SIGNALS:
    void changed();

private:
    void redraw();

    SyncEngine& m_engine;
    std::function<void()> m_signIn;
    Face m_face;
    bool m_signInAvailable = true;
};

} // namespace quillkey
