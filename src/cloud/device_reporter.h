#pragma once

#include "cloud/cloud_endpoint.h"
#include "cloud/device_reporting.h"
#include "cloud/http_exchange.h"
#include "core/json.h"
#include "platform/clock.h"
#include "platform/device_info.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace quillkey {

class VaultStore;

// Tells the service which device this is: an identifier derived from the hardware (or from an
// installation id kept in the document when the hardware gives nothing usable) and a description
// of the machine. PUT /api/devices/current, with the token when one is known.
class DeviceReporter : public DeviceReporting
{
public:
    // Document keys of the device identity.
    static constexpr const char* kInstallationIdKey = "installation_id_v1";
    static constexpr const char* kHardwareIdKey = "hardware_machine_id_v1";
    static constexpr const char* kHardwareSource = "hardware_sha256_v1";
    static constexpr const char* kInstallationSource = "installation_sha256_v1";

    DeviceReporter(DeviceInfo& device, VaultStore& store, CloudEndpoint endpoint = CloudEndpoint::fromBuild(),
        Clock clock = systemClock());

    [[nodiscard]] QCoro::Task<> report(QString accessToken) override;
    // Requests are abandoned through this canceller (optional), e.g. when their screen goes.
    void setCanceller(RequestCanceller* canceller) { m_canceller = canceller; }

    // The report body as it would be sent now (probes the hardware and may store the identity).
    [[nodiscard]] QCoro::Task<Json> buildReport();
    // The device id for a hardware-derived id, or none: remembers a new hardware id, else falls
    // back to the remembered one, else to the installation id (created once, in one transaction,
    // so reports that run at once agree on it).
    [[nodiscard]] QCoro::Task<QString> resolveDeviceId(std::optional<QString> hardwareId);

    // "设备信息上报失败（<status>）"
    [[nodiscard]] static QString failureMessage(int status);

private:
    DeviceInfo& m_device;
    VaultStore& m_store;
    CloudEndpoint m_endpoint;
    QPointer<RequestCanceller> m_canceller;
    Clock m_clock;
};

// The debug-log line of a failed report: "Device report failed: " and the failure's text.
void logDeviceReportFailure(const std::exception_ptr& failure);
// Runs one report and logs its failure instead of passing it on. Callers start it without waiting
// for it; `reporter` must outlive it.
QCoro::Task<> reportAndLogFailure(DeviceReporting& reporter, QString accessToken);

} // namespace quillkey
