#pragma once
// The key check of a new connection, done by the key middleware. It is joined to the services
// here, above both, so that the middleware knows nothing of them. Start-up installs it with
//   settings.deviceChecker = mw::middleware::GetDeviceChecker();

#include "mwservice/ws/service/device_check.h"

namespace mw::main {

// The process-wide checker; it lives as long as the process.
ws::service::DeviceChecker* GetDeviceChecker();

}  // namespace mw::main
