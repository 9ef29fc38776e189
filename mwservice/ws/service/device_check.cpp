#include "mwservice/ws/service/device_check.h"

#include "mwservice/ws/log.h"
#include "mwservice/ws/service/service.h"

namespace mw::ws::service {

void CheckAndReloadDevice(const ServiceSettings& s, const std::string& tag) {
  DeviceChecker* checker = s.deviceChecker;
  std::string logTag = tag + " CheckAndReloadDevice";
  if (s.enableCheckDeviceValid) {
    ws::LogInfo(logTag, "EnbaleCheckDeviceValid=true");
    // A rebuilt tree is fresh; the reload below would only repeat it.
    if (checker && checker->CheckDevicesValidAndReload()) return;
  }
  if (s.enableReloadDevice) {
    ws::LogInfo(logTag, "EnableReloadDevice=true");
    if (checker) checker->ReloadDevices(true);
  }
}

}  // namespace mw::ws::service
