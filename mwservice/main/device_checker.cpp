#include "mwservice/main/device_checker.h"

#include "mwservice/middleware/device_list.h"

namespace mw::main {
namespace {

class MiddlewareDeviceChecker : public ws::service::DeviceChecker {
 public:
  bool CheckDevicesValidAndReload() override { return middleware::CheckDevicesValidAndReload(); }
  void ReloadDevices(bool reuse) override { middleware::ReloadDevices(reuse); }
};

}  // namespace

ws::service::DeviceChecker* GetDeviceChecker() {
  static MiddlewareDeviceChecker checker;
  return &checker;
}

}  // namespace mw::main
