/*
 * Base of the account screens: change-notifying setters for busy and error, and a close request
 * carrying the signed-in address.
 */
#include "auth_page.h"

namespace quillkey {

AuthPage::AuthPage(AuthScreenServices services, QObject* parent)
    : PageController(parent)
    , m_services(std::move(services))
{ }

void AuthPage::setBusy(bool busy)
{
    if (busy != m_busy) {
        m_busy = busy;
        Q_EMIT busyChanged();
    }
}

void AuthPage::setError(const QString& error)
{
    // Qt treats null and empty as equal, but hasError depends on nullness, so that switch must
    // notify too.
    if (error != m_error || error.isNull() != m_error.isNull()) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}

void AuthPage::closeSignedIn(const QString& email)
{
    Q_EMIT closeRequested(PageResult {.completed = true, .choice = 0, .text = email});
}

} // namespace quillkey
