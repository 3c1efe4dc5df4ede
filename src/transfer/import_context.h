#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace quillkey {

class Dialogs;
class SyncRequester;
class VaultStore;

// What an import flow started from a screen reaches. The store, dialogs and sync requester belong
// to the app and outlive every screen; the two functions belong to the screen and are copied into
// the flow, so they must stay safe to call after the screen is gone (capture a QPointer).
struct ImportContext
{
    VaultStore* store = nullptr;
    Dialogs* dialogs = nullptr;
    // Asked for a sync after accounts were added; may be null.
    SyncRequester* sync = nullptr;
    // Reloads the screen's accounts after an import; called only while the screen is shown.
    std::function<QCoro::Task<>()> reloadAccounts;
    // False once the screen is gone: the flow then opens no dialog and touches no screen state.
    std::function<bool()> stillShown = [] { return true; };

    [[nodiscard]] bool shown() const { return !stillShown || stillShown(); }
    // Reload (while shown) and request a sync: what every import does once accounts are stored.
    [[nodiscard]] QCoro::Task<> afterImport() const;
};

} // namespace quillkey
