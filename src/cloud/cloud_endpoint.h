#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>

namespace quillkey {

// The time limits of the exchanges with the service. Each covers the whole exchange (connect, send,
// the complete answer), not just a silence on the line. Tests shorten them.
struct CloudTimeLimits
{
    std::chrono::milliseconds auth {60'000}; // the account operations that post JSON
    std::chrono::milliseconds me {15'000};
    std::chrono::milliseconds deviceReport {8'000};
    std::chrono::milliseconds updateCheck {15'000};
    std::chrono::milliseconds accounts {15'000};
};

// Where and how the app reaches the service. `fromBuild()` is what the app uses; tests point it at
// a local service and may trust their own test CA on top of the system's.
struct CloudEndpoint
{
    QString baseUrl; // normalised: no trailing "/"
    CloudTimeLimits limits {};
    QList<QSslCertificate> extraTrustedCertificates {};

    [[nodiscard]] QString url(const QString& path) const { return baseUrl + path; }

    // The build setting through serviceBaseUrl().
    [[nodiscard]] static CloudEndpoint fromBuild();
};

// Trims `configured`, falls back to the built-in default when it is blank and removes every
// trailing "/"; then refuses, with a FormatError, an address that could send credentials in clear
// or elsewhere: it must be https://, or http:// to a loopback host, with a host and no user info,
// path, query or fragment.
[[nodiscard]] QString normaliseServiceUrl(const QString& configured);

// The service address of this build, computed once. Throws FormatError when the build setting is
// unusable (the build refuses such a setting too; this is the check at start).
[[nodiscard]] const QString& serviceBaseUrl();

} // namespace quillkey
