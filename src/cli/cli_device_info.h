#pragma once

#include "platform/device_info.h"

#include <memory>

namespace quillkey::cli {

// This machine's device information, from the backend of the platform being built for (the same
// one the app reports).
[[nodiscard]] std::unique_ptr<DeviceInfo> platformDeviceInfo();

} // namespace quillkey::cli
