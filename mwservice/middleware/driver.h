#pragma once
// Which SKF libraries the service uses, their loading and unloading, and the handling of
// key insertion and removal that each driver reports.
//
// Drivers come from the sub-folders of the folder "skf" beside the executable (each with a
// "skf.json") and, when switched on, from the registry list SOFTWARE\Zavro\SkfLib under
// HKEY_CURRENT_USER.

#include <chrono>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/skf_load_reg.h"
#include "mwservice/middleware/statistics.h"

namespace mw::middleware {

// The content of one skf.json.
struct SKFConfig {
  std::string SKFLibPath;
  std::string DeviceName;
  std::string DriverName;
  bool Debug = false;
  MW_JSON(SKFConfig, MW_FK("path", SKFLibPath), MW_FK("deviceName", DeviceName),
          MW_FK("name", DriverName), MW_FK("debug", Debug))
};

// Handed over by start-up before loading begins, into the installed environment (env.h);
// without it the registry is not read.
void SetSkfLoadWinReg(std::optional<SkfLoadWinReg> reg);

// Discovery and parallel loading; runs once while the loaded flag is set (start-up).
void LoadAllDriverParallel();
// The same discovery, each driver loaded in turn, no driver-load record.
void LoadAllDriver();
// Closes every device, stops every driver's event wait, unloads every library.
void UnloadAllDriver();

// The end of the process. StopDriverWaits cancels every driver's device-event wait, and no
// driver loaded later starts one; it returns at once. StopAllDriver then waits for the
// loads still running, joins each wait and the key events it started, waits for the event
// bus's tasks and unloads the drivers. false: a library did not return from its cancelled
// wait; it stays loaded and its thread still runs.
void StopDriverWaits();
bool StopAllDriver();

// The driver-load record of the last parallel load. Before one exists the answer is an
// empty record: status "", count 0, drivers null.
DriverStatus GetStatus();
// The same into `s`, reusing the room of its strings.
void GetStatus(DriverStatus& s);

// A copy of the loaded drivers, in the order their loads finished.
std::vector<DriverPtr> GetDrivers();

// Enumerates, connects and reloads the driver's present keys and appends them to the
// device list; the caller holds LoadLock for writing.
void loadDeviceOfDriver(const DriverPtr& driver);

// Start-up's background task: LoadAllDriverParallel, then the watched reload.
void LoadDriversAndDevices();

// Forgets the driver-load record and the loaded flag (tests; after UnloadAllDriver).
void ResetDriversForTesting();

// Time limits and pauses; tests shorten them.
struct DriverTimings {
  std::chrono::nanoseconds driverLoadWait = std::chrono::seconds(20);
  std::chrono::nanoseconds deviceReloadLimit = std::chrono::seconds(20);
  std::chrono::milliseconds connectRetryPause{1000};
};
DriverTimings& Timings();

}  // namespace mw::middleware
