#pragma once

#include "database.h"

namespace quillkey::cloud {

// Applies every numbered schema step not yet recorded in schema_migrations, in order, in one
// transaction. Running it again does nothing. Returns the number of steps applied.
int runMigrations(Database& database);

// Highest schema version this program knows.
[[nodiscard]] int latestSchemaVersion();

} // namespace quillkey::cloud
