#include "mwservice/main/device_checker.h"

#include "mwservice/middleware/device_list.h"

namespace mw::middleware {
namespace {

class MiddlewareDeviceChecker : public service::DeviceChecker {
 public:
  bool CheckDevicesValidAndReload() override { return middleware::CheckDevicesValidAndReload(); }
  void ReloadDevices(bool reuse) override { middleware::ReloadDevices(reuse); }
};

}  // namespace

service::DeviceChecker* GetDeviceChecker() {
  static MiddlewareDeviceChecker checker;
  return &checker;
}

}  // namespace mw::middleware
