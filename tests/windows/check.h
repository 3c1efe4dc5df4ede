/*
 * Declares a minimal test framework. QK_TEST defines a static test function and a static Registrar
 * whose constructor appends the group, name and function to registry() before main runs. The CHECK
 * macros call fail(), which throws Failure and ends the test at once; SKIP throws Skipped. The
 * describe() overloads and template turn compared values into text for CHECK_EQ's message.
 */
#pragma once

// A small test harness for the Windows layer: tests register themselves by group, a failed check
// stops its test with the file, line, expression and both values, a test may skip with a reason
// (only where Wine lacks a facility). main() runs the groups named on the command line.

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quillkey::check {

// Thrown by fail() with "file:line: text"; it is not a std::exception, and main catches it by its
// own type.
struct Failure
{
    std::string message;
};

struct Skipped
{
    std::string reason;
};

// group and name point to string literals from the macro's stringising, so they live as long as
// the program.
struct Test
{
    const char* group;
    const char* name;
    void (*run)();
};

std::vector<Test>& registry();

struct Registrar
{
    // Constructed as a static object, so the push happens during static initialisation, before
    // main reads the registry.
    Registrar(const char* group, const char* name, void (*run)()) { registry().push_back({group, name, run}); }
};

// Printable forms of what tests compare; wide texts as UTF-8, bytes with escapes.
std::string describe(const std::string& value);
std::string describe(const std::wstring& value);
std::string describe(const char* value);
std::string describe(const wchar_t* value);
std::string describe(bool value);
// Enums are printed as long long, because scoped enums have no stream operator; any other type
// needs an operator<<.
template<typename T> std::string describe(const T& value)
{
    std::ostringstream out;
    if constexpr (std::is_enum_v<T>) {
        out << static_cast<long long>(value);
    } else {
        out << value;
    }
    return out.str();
}

[[noreturn]] void fail(const char* file, int line, const std::string& what);

// Uses only operator==, negated, so the two types need no != of their own. For example,
// CHECK_EQ(x, 4) with x at 3 reports "x == 4" with actual 3 and expected 4.
template<typename A, typename B>
void equal(
    const A& actual, const B& expected, const char* actualText, const char* expectedText, const char* file, int line)
{
    if (!(actual == expected)) {
        fail(file, line,
            std::string(actualText) + " == " + expectedText + "\n      actual:   " + describe(actual)
                + "\n      expected: " + describe(expected));
    }
}

} // namespace quillkey::check

// Pastes "test_" or "registrar_" before the test name only, so two tests of the same name in one
// translation unit collide even if their groups differ.
#define QK_CONCAT_(a, b) a##b
#define QK_TEST(group, name)                                                                                           \
    static void QK_CONCAT_(test_, name)();                                                                             \
    static const quillkey::check::Registrar QK_CONCAT_(registrar_, name)(#group, #name, &QK_CONCAT_(test_, name));     \
    static void QK_CONCAT_(test_, name)()

// The do/while(false) wrapper makes the macro a single statement, so it can follow an if without
// braces.
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            quillkey::check::fail(__FILE__, __LINE__, #condition);                                                     \
        }                                                                                                              \
    } while (false)

#define CHECK_MSG(condition, message)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            quillkey::check::fail(__FILE__, __LINE__, std::string(#condition) + ": " + (message));                     \
        }                                                                                                              \
    } while (false)

// Each argument is evaluated once and bound to a reference, so expressions with side effects are
// safe to pass.
#define CHECK_EQ(actual, expected) quillkey::check::equal((actual), (expected), #actual, #expected, __FILE__, __LINE__)

// Expects the statement to throw an exception of the type; the exception is bound to `error`
// inside `then`.
#define CHECK_THROWS(statement, type)                                                                                  \
    do {                                                                                                               \
        bool thrown_ = false;                                                                                          \
        try {                                                                                                          \
            statement;                                                                                                 \
        } catch (const type&) {                                                                                        \
            thrown_ = true;                                                                                            \
        }                                                                                                              \
        if (!thrown_) {                                                                                                \
            quillkey::check::fail(__FILE__, __LINE__, #statement " did not throw " #type);                             \
        }                                                                                                              \
    } while (false)

// Brace-initialises Skipped, so the reason must convert to std::string.
#define SKIP(reason)                                                                                                   \
    throw quillkey::check::Skipped                                                                                     \
    {                                                                                                                  \
        reason                                                                                                         \
    }
