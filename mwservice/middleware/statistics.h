#pragma once
// Timing records of driver loads and reloads. The service logs them (Print) and reports the
// driver load through GetStatus, so a slow vendor library shows where it spent its time.
// Each record has a lock of its own: the task that fills it and a watchdog that prints it
// on a time-out may run at once.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/task_group.h"

namespace mw::middleware::skf {
class SKFDriver;
}

namespace mw::middleware {

using SteadyTime = std::chrono::steady_clock::time_point;

// Local time as "2006-01-02 15:04:05".
std::string TimeStampText();
// Seconds since `start`, with the nanosecond remainder as the fraction.
double SecondsSince(SteadyTime start);
double Seconds(std::chrono::nanoseconds d);
// Seconds with six decimals, as the log lines write them.
std::string FixedSeconds(double v);
// A duration as its seconds and "s" ("20s", "0.5s").
std::string DurationText(std::chrono::nanoseconds d);

struct DriverConfigItem {
  std::string Name;
  std::string ConfigPath;
  MW_JSON(DriverConfigItem, MW_FK("name", Name), MW_FK("configPath", ConfigPath))
};

struct DriverRegItem {
  std::string Driver;
  std::string Path;
  std::string Name;
  bool Debug = false;
  MW_JSON(DriverRegItem, MW_FK("driver", Driver), MW_FK("path", Path), MW_FK("name", Name),
          MW_FK("debug", Debug))
};

// One driver found by discovery, filled by its load task.
class DriverItem {
 public:
  std::string Type;  // "config" or "reg"
  std::string Name;
  std::optional<DriverConfigItem> Config;
  std::optional<DriverRegItem> Reg;

  // Guarded by mu: the load task writes them while status queries read them.
  mutable std::shared_mutex mu;
  std::string Status;
  std::string StartTime;
  std::string EndTime;
  double CostTime = 0;
  std::shared_ptr<skf::SKFDriver> Driver;
  std::optional<Error> Err;
};

struct DriverItemStatus {
  std::string type;
  std::string name;
  std::optional<DriverConfigItem> config;
  std::optional<DriverRegItem> reg;
  std::string status;
  std::string startTime;
  std::string endTime;
  double costTime = 0;
  std::string driverName;
  std::string deviceName;
  std::string skfLibPath;
  int32_t id = 0;
  bool debug = false;
  std::string error;
  MW_JSON(DriverItemStatus, MW_F(type), MW_F(name), MW_FO("config", config), MW_FO("reg", reg),
          MW_F(status), MW_F(startTime), MW_F(endTime), MW_F(costTime), MW_F(driverName),
          MW_F(deviceName), MW_F(skfLibPath), MW_F(id), MW_F(debug), MW_FO("error", error))
};

// What the driver-status web method writes.
struct DriverStatus {
  std::string status;
  std::string startTime;
  std::string endTime;
  double costTime = 0;
  int32_t count = 0;
  std::optional<std::vector<DriverItemStatus>> drivers;  // null when there is none
  MW_JSON(DriverStatus, MW_F(status), MW_F(startTime), MW_F(endTime), MW_F(costTime), MW_F(count),
          MW_F(drivers))
};

// The record of one parallel driver load.
class DriverLoadStatisticsInfo {
 public:
  // Loads the driver of one item (its fields Type to Reg are read-only meanwhile).
  using Loader = std::function<Result<std::shared_ptr<skf::SKFDriver>>(const DriverItem&)>;

  void AddDriver(std::shared_ptr<DriverItem> item);
  int GetDriverCount() const;
  // Runs `load` for every item in a task of its own and waits for all of them at most
  // `limit`. Tasks still running afterwards go on; the record owns them and joins them
  // when it is destroyed.
  void Load(const Loader& load, std::chrono::nanoseconds limit);
  DriverStatus GetStatus() const;
  // The same into `s`, whose strings and list keep the room they have (nothing of what it
  // held before is left).
  void GetStatus(DriverStatus& s) const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<DriverItem>> drivers_;
  std::string status_ = "Loading";
  std::string startTime_;
  std::string endTime_;
  double costTime_ = 0;
  common::TaskGroup tasks_;  // last: its end waits for the loads, which touch the items
};

struct DriverStatisticsInfo {
  std::string Name;
  double CostTime = 0;
  std::string StartTime;
  std::string EndTime;
};

// A global rebuild of the device list. Fields are read and written under mu.
struct ReloadStatisticsInfo {
  mutable std::mutex mu;
  std::string StartTime;
  std::string EndTime;
  double CloseDeviceCostTime = 0;
  double ReloadDriverCostTime = 0;
  double GetDevicesCostTime = 0;
  double CostTime = 0;
  bool NoNeedGetDevices = false;
  std::map<std::string, DriverStatisticsInfo> DriverInfo;
  bool RequireGetDevicesLock = false;
  double RequireGetDevicesLockCostTime = 0;

  void Print() const;
};

struct AppStatisticsInfo {
  std::string Name;
  std::string StartTime;
  std::string EndTime;
  double CostTime = 0;
};

// One device reload. Fields are read and written under mu.
struct DeviceReloadStatisticsInfo {
  mutable std::mutex mu;
  std::string StartTime;
  std::string EndTime;
  double CostTime = 0;
  bool RequireDeviceLock = false;
  double RequireDeviceLockCostTime = 0;
  double AppCloseCostTime = 0;
  double EnumApplicationCostTime = 0;
  std::vector<AppStatisticsInfo> AppInfo;

  void Print() const;
};

}  // namespace mw::middleware
