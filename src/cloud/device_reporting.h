#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace quillkey {

// What a sign-in needs from the device report: start one with the new token. The report itself
// (what it reads, how it derives the device id) lives in DeviceReporter.
class DeviceReporting
{
public:
    virtual ~DeviceReporting() = default;
    // Builds and sends one report; completes when the service accepted it, fails otherwise.
    // An empty token sends it without authorization.
    [[nodiscard]] virtual QCoro::Task<> report(QString accessToken) = 0;
};

} // namespace quillkey
