#pragma once

#include "platform/clipboard.h"
#include "platform/url_launcher.h"
#include "sync/sync_requester.h"

namespace quillkey {

// The system clipboard.
class GuiClipboard : public Clipboard
{
public:
    void setText(const QString& text) override;
};

// The default browser; only HTTPS addresses are opened.
class DesktopUrlLauncher : public UrlLauncher
{
public:
    QCoro::Task<> open(QUrl url) override;
};

// Stands in for the sync engine until synchronisation exists: requests do nothing.
class NoSync : public SyncRequester
{
public:
    void requestSync(bool /*force*/) override { }
};

} // namespace quillkey
