#pragma once

#include <QString>

namespace quillkey::test {

// The folder of other programs' files (environment QUILLKEY_FIXTURES_DIR, else beside the
// repository); empty when it is not there, and the tests that need it skip.
[[nodiscard]] QString sharedFixturesDir();
// A small fixture of our own under tests/fixtures.
[[nodiscard]] QString ownFixture(const QString& relativePath);

} // namespace quillkey::test
