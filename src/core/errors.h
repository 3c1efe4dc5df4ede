#pragma once

#include <QString>

#include <exception>
#include <string>

namespace quillkey {

// Base of every failure that carries a message meant for the user.
class AppError : public std::exception
{
public:
    explicit AppError(QString message);

    [[nodiscard]] const QString& message() const noexcept { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// Bad input or a bad answer.
class FormatError : public AppError
{
public:
    using AppError::AppError;
};

// A state that should not be possible.
class StateError : public AppError
{
public:
    using AppError::AppError;
};

// The text a user sees for any failure: the message alone, never a type prefix.
[[nodiscard]] QString errorText(const std::exception& error);
[[nodiscard]] QString errorText(const std::exception_ptr& error);

} // namespace quillkey
