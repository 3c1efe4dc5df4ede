#pragma once

#include "platform/clipboard.h"
#include "platform/url_launcher.h"

namespace quillkey {

// The system clipboard. The text goes with the clipboard managers' "x-kde-passwordManagerHint" =
// "secret", so that they keep no copy of a code.
class GuiClipboard : public Clipboard
{
public:
    static constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

    void setText(const QString& text) override;
};

// The default browser for HTTPS addresses, the file manager for a local folder; nothing else is opened.
class DesktopUrlLauncher : public UrlLauncher
{
public:
    QCoro::Task<> open(QUrl url) override;
};

} // namespace quillkey
