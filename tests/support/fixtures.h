#pragma once

#include <QString>
#include <QStringList>

namespace quillkey::test {

// The folder of other programs' files (environment QUILLKEY_FIXTURES_DIR, else beside the
// repository); empty when it is not there, and the tests that need it skip.
[[nodiscard]] QString sharedFixturesDir();
// A small fixture of our own under tests/fixtures.
[[nodiscard]] QString ownFixture(const QString& relativePath);

// Every import case file of the shared fixtures (migration/, aegis/, otpauth/), beside which lies
// its NAME.expected.json; empty when the folder is not there.
[[nodiscard]] QStringList sharedParseCases();
// The expected-result file of a case file.
[[nodiscard]] QString expectedFileFor(const QString& casePath);

} // namespace quillkey::test
