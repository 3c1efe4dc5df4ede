#pragma once

#include <QRandomGenerator>
#include <QString>

namespace quillkey {

// A random version-4 UUID in canonical lower-case text (36 characters), from a secure source.
[[nodiscard]] QString newUuid();
// The same from a given generator; tests pass a seeded one.
[[nodiscard]] QString newUuid(QRandomGenerator& random);

} // namespace quillkey
