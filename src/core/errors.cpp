/*
 * Turns a caught exception into user-facing text: an AppError gives its QString message, any other
 * exception its what() read as UTF-8.
 */
#include "errors.h"

namespace quillkey {

AppError::AppError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toStdString())
{ }

QString errorText(const std::exception& error)
{
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        return appError->message();
    }
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        // A thrown value not derived from std::exception has no message, so a fixed fallback text
        // is returned.
        return QStringLiteral("未知错误");
    }
}

} // namespace quillkey
