#pragma once
// What a method set keeps between requests (a handle, a session key, a chosen certificate or
// device) outlives the key object it was made on: the key tree closes and replaces its
// objects when a key is removed, put back or reloaded. Binding the kept value to its device
// and the handle it had tells when that happened, without asking the key's library.
#include "mwservice/common/error.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/skf/skf_driver.h"

namespace mw::ws::handler::kit {

// A device and the handle it had when a value was kept under it.
struct DeviceBinding {
  middleware::DevicePtr device;
  middleware::skf::HDev hDev = 0;

  static DeviceBinding Of(const middleware::DevicePtr& d) {
    return {d, d ? d->HDev() : middleware::skf::HDev{0}};
  }
  // The device was closed (removed, or dropped by a reload) or connected again since.
  bool Stale() const { return !device || device->Closed() || device->HDev() != hDev; }
};

// SAR_INVALIDHANDLEERR, the answer of a kept value whose device has gone.
Error StaleHandleError();

}  // namespace mw::ws::handler::kit
