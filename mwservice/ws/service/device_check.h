#pragma once
// The key check that a new connection of most services runs before its first frame. The
// key middleware's implementation comes with the services' settings; without it the check
// does nothing.

#include <string>

namespace mw::ws::service {

class DeviceChecker {
 public:
  virtual ~DeviceChecker() = default;
  // True when keys were found no longer valid and the key tree was rebuilt.
  virtual bool CheckDevicesValidAndReload() = 0;
  // Reloads the key list; with reuse the devices that are still there are kept.
  virtual void ReloadDevices(bool reuse) = 0;
};

struct ServiceSettings;

// Runs the configured checks for a new connection of the service with this tag.
void CheckAndReloadDevice(const ServiceSettings& s, const std::string& tag);

}  // namespace mw::ws::service
