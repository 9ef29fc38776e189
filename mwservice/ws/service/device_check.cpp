#include "mwservice/ws/service/device_check.h"

#include <atomic>

#include "mwservice/ws/log.h"
#include "mwservice/ws/service/service.h"

namespace mw::service {
namespace {
std::atomic<DeviceChecker*> g_checker{nullptr};
}

void SetDeviceChecker(DeviceChecker* checker) { g_checker.store(checker); }

void CheckAndReloadDevice(const std::string& tag) {
  const auto& s = Settings();
  DeviceChecker* checker = g_checker.load();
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

}  // namespace mw::service
