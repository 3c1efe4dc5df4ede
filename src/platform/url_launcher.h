#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

namespace quillkey {

// Opens an address in the default browser; throws when it cannot.
class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;
    virtual QCoro::Task<> open(QUrl url) = 0;
};

} // namespace quillkey
