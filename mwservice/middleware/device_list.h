#pragma once
// The process-wide list of inserted keys and LoadLock, its read-write lock. Every web
// method reaches keys through GetDevices, GetCerts and the Select operations; they hand
// out copies of the list while the Device objects are shared, so a caller must expect a
// device it holds to be closed by a concurrent rebuild.
//
// LoadLock prefers writers and is not re-entrant: nothing that holds it calls back into
// an operation of this header.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/statistics.h"

namespace mw::middleware {

// LoadLock with its caller tags, which only the debug log lines use.
class LoadLockType {
 public:
  void Lock(std::string_view tag);
  void Unlock(std::string_view tag);
  void RLock(std::string_view tag);
  void RUnlock(std::string_view tag);
};
LoadLockType& LoadLock();

// The current list; builds it first when it is empty.
std::vector<DevicePtr> GetDevices();
// The size of that list, reached as GetDevices reaches it (the same lines), without its copy.
size_t GetDeviceCount();
// The certificates of that kind of every listed device, in list order.
std::vector<CertPtr> GetCerts(int kind);

// One device or certificate; several candidates go to the installed hook (none installed:
// 0xE00C1001).
Result<DevicePtr> SelectDevice();
Result<DevicePtr> SelectDeviceBySelector(DeviceSelector& selector);
Result<CertPtr> SelectCert(int kind);
Result<CertPtr> SelectCertBySelector(int kind, CertSelector& selector);

// Every listed key is present and answers.
bool CheckDevicesValid();
// Rebuilds the list when a key fails the check; true when it rebuilt.
bool CheckDevicesValidAndReload();
// Rebuilds the list; with reuse, keys whose handles still work stay listed as they are.
void ReloadDevices(bool reuse);
// Closes and rebuilds the list (after reloading every driver when asked); fires event 5.
void Reset(bool reloadDriver, ReloadStatisticsInfo& stats);
// Reset under a watchdog that ends the process past `limit`.
void ResetTimeOut(bool reloadDriver, std::chrono::nanoseconds limit);
std::vector<DevicePtr> GetDevicesWithStatistics(bool force, ReloadStatisticsInfo& stats);

// How long the watched global reload of start-up and of the web method Reload may take.
inline constexpr std::chrono::seconds kReloadTimeOut{30};

namespace detail {
// The list itself; the caller holds LoadLock for writing.
std::vector<DevicePtr>& DeviceListLocked();
bool isDeviceCanReuse(const DevicePtr& device);
}  // namespace detail

}  // namespace mw::middleware
