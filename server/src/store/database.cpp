/*
 * Reads typed values out of result rows and turns a database URL into a SQLite or PostgreSQL
 * connection pool.
 */
#include "database.h"

#include "postgres_database.h"
#include "sqlite_database.h"

namespace quillkey::cloud {

bool DbRow::isNull(std::size_t column) const
{
    return std::holds_alternative<std::nullptr_t>(values.at(column));
}

std::int64_t DbRow::integer(std::size_t column) const
{
    const auto& value = values.at(column);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return *number;
    }
    // A numeric text is accepted too and parsed with std::stoll, which throws on text that is not
    // a number.
    if (const auto* text = std::get_if<std::string>(&value)) {
        return std::stoll(*text);
    }
    // Only NULL is left here.
    throw DbError("column " + std::to_string(column) + " is NULL where a number was expected");
}

const std::string& DbRow::text(std::size_t column) const
{
    const auto& value = values.at(column);
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    throw DbError("column " + std::to_string(column) + " is not a text");
}

std::string DbRow::takeText(std::size_t column)
{
    (void)text(column);
    return std::move(std::get<std::string>(values[column]));
}

bool isPostgresUrl(const std::string& url)
{
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::string sqlitePath(const std::string& url)
{
    if (url.rfind("sqlite:", 0) != 0) {
        throw DbError("unsupported database URL (use sqlite:PATH or postgresql://…)");
    }
    std::string path = url.substr(7);
    // Accept sqlite:///abs/path as well as sqlite:/abs/path and sqlite:relative.
    if (path.rfind("//", 0) == 0) {
        path = path.substr(2);
    }
    if (path.empty()) {
        throw DbError("the sqlite: database URL names no file");
    }
    return path;
}

std::unique_ptr<Database> openDatabase(const std::string& url, int poolSize)
{
    if (isPostgresUrl(url)) {
        return std::make_unique<PostgresDatabase>(url, poolSize);
    }
    // Any URL that is not PostgreSQL is taken as SQLite, and sqlitePath rejects other schemes.
    return std::make_unique<SqliteDatabase>(sqlitePath(url), poolSize);
}

} // namespace quillkey::cloud
