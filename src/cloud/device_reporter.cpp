/*
 * Builds and sends the device report: buildReport gathers machine facts and probed hardware
 * identifiers, resolveDeviceId turns them into the device id kept in the vault document, and
 * report sends the JSON body with PUT. The document holds two keys between calls, the last
 * hardware-derived id and a generated installation id, so later reports reuse the same identity
 * when probing fails. reportAndLogFailure wraps report for callers that do not wait and only logs
 * what goes wrong.
 */
#include "cloud/device_reporter.h"

#include "cloud/device_identity.h"
#include "cloud/http_exchange.h"
#include "core/errors.h"
#include "core/uuid.h"
#include "storage/vault_store.h"

#include <QDebug>

namespace quillkey {

DeviceReporter::DeviceReporter(DeviceInfo& device, VaultStore& store, CloudEndpoint endpoint, Clock clock)
    : m_device(device)
    , m_store(store)
    , m_endpoint(std::move(endpoint))
    , m_clock(std::move(clock))
{ }

QString DeviceReporter::failureMessage(int status)
{
    return QStringLiteral("设备信息上报失败（") + QString::number(status) + QStringLiteral("）");
}

QCoro::Task<QString> DeviceReporter::resolveDeviceId(std::optional<QString> hardwareId)
{
    // Read first so the store is written only when the hardware id changed; an equal value causes
    // no write.
    const std::optional<QString> storedHardware = co_await m_store.getString(QString::fromLatin1(kHardwareIdKey));
    if (hardwareId) {
        if (storedHardware != hardwareId) {
            co_await m_store.setString(QString::fromLatin1(kHardwareIdKey), *hardwareId);
        }
        co_return *hardwareId;
    }
    // No hardware id was given: a previously remembered one still wins over the installation id.
    if (storedHardware && !storedHardware->isEmpty()) {
        co_return *storedHardware;
    }

    const std::optional<QString> stored = co_await m_store.getString(QString::fromLatin1(kInstallationIdKey));
    QString installationId = stored.value_or(QString());
    // filterJunkId also rejects placeholders, so a stored all-zero UUID counts as missing and is
    // replaced.
    if (filterJunkId(installationId).isEmpty()) {
        // Read again and create inside one transaction: a report that started at the same time may
        // have created the id since, and both must end up with the same one.
        const std::function<void(Json&)> readOrCreate = [&installationId](Json& document) {
            const auto found = document.find(kInstallationIdKey);
            if (found != document.end() && found->is_string()
                && !filterJunkId(fromStd(found->get<std::string>())).isEmpty()) {
                installationId = fromStd(found->get<std::string>());
                return;
            }
            // Reached only when the document holds no usable id, so an existing one is never
            // overwritten.
            installationId = newUuid();
            document[kInstallationIdKey] = toStd(installationId);
        };
        co_await m_store.update(readOrCreate);
    }
    // installationId is usable on every path to here, so value() finds an id; the report carries
    // this hash, not the stored installation id.
    co_return deriveDeviceId(installationId, QString()).value();
}

QCoro::Task<Json> DeviceReporter::buildReport()
{
    Json hardware = Json::object();
    const std::optional<QString> architecture = m_device.architecture();
    hardware["architecture"] = architecture ? Json(toStd(*architecture)) : Json(nullptr);
    hardware["processor_count"] = m_device.processorCount();
    hardware["memory_bytes"] = m_device.memoryBytes();

    // Both identifiers are filtered before use, so a placeholder is neither sent in hardware_info
    // nor hashed into the id.
    const HardwareIds probed = co_await m_device.probeHardwareIds();
    const QString uuid = filterJunkId(probed.smbiosUuid);
    const QString serial = filterJunkId(probed.boardSerial);
    if (!uuid.isEmpty()) {
        hardware["smbios_uuid"] = toStd(uuid);
    }
    if (!serial.isEmpty()) {
        hardware["board_serial"] = toStd(serial);
    }

    std::optional<QString> hardwareId = deriveDeviceId(uuid, serial);
    if (!hardwareId) {
        // When probing yields nothing usable this run, e.g. the tool timed out, the remembered
        // hardware id keeps the device id unchanged and the source stays hardware.
        const auto stored = co_await m_store.getString(QString::fromLatin1(kHardwareIdKey));
        if (stored && !stored->isEmpty()) {
            hardwareId = stored;
        }
    }
    const QString deviceId = co_await resolveDeviceId(hardwareId);

    Json report = Json::object();
    report["installation_id"] = toStd(deviceId);
    report["platform"] = toStd(clientPlatform());
    report["hostname"] = toStd(m_device.hostName());
    report["hardware_info"] = std::move(hardware);
    report["manufacturer"] = nullptr;
    report["model"] = nullptr;
    report["os_name"] = toStd(m_device.osName());
    // E.g. display version "23H2" and build "22631" give "23H2 (build 22631)".
    report["os_version"] = toStd(m_device.osDisplayVersion() + QStringLiteral(" (build ") + m_device.osBuild() + u')');
    report["is_physical_device"] = true;
    report["identity_source"] = hardwareId ? kHardwareSource : kInstallationSource;
    report["app_version"] = toStd(m_device.appVersion());
    report["app_build"] = toStd(m_device.appBuild());
    report["locale"] = toStd(m_device.localeName());
    // The offset at the injected clock's current time.
    report["timezone_offset_minutes"] = m_device.timezoneOffsetMinutes(m_clock());
    co_return report;
}

QCoro::Task<> DeviceReporter::report(QString accessToken)
{
    HttpRequest request;
    request.method = "PUT";
    request.url = m_endpoint.url(QStringLiteral("/api/devices/current"));
    request.headers = {jsonContentType()};
    if (!accessToken.isEmpty()) {
        request.headers.append(bearerHeader(accessToken));
    }
    // buildReport runs here, after the headers are set, so hardware probing finishes before
    // anything is sent.
    request.body = dumpJson(co_await buildReport());
    request.limit = m_endpoint.limits.deviceReport;
    request.canceller = m_canceller;
    const HttpAnswer answer = co_await sendHttp(std::move(request), m_endpoint);
    // sendHttp does not follow redirects, so a 3xx answer completes without error; transport
    // failures arrive as TransportError from sendHttp.
    if (answer.status >= 400) {
        throw AppError(failureMessage(answer.status));
    }
}

void logDeviceReportFailure(const std::exception_ptr& failure)
{
    qDebug().noquote() << QStringLiteral("Device report failed: ") + errorText(failure);
}

QCoro::Task<> reportAndLogFailure(DeviceReporting& reporter, QString accessToken)
{
    try {
        co_await reporter.report(std::move(accessToken));
    } catch (...) {
        logDeviceReportFailure(std::current_exception());
    }
}

} // namespace quillkey
