#pragma once

#include "platform/clipboard.h"
#include "platform/url_launcher.h"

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

} // namespace quillkey
