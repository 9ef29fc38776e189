#include "mwservice/middleware/statistics.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>

#include "mwservice/middleware/log.h"
#include "mwservice/middleware/skf/skf_driver.h"
#include "platform/clock.h"

namespace mw::middleware {
namespace {
std::string Fixed(double v) { return FixedSeconds(v); }

// The opening lines of a printed record.
void PrintHead(std::string_view tag, const std::string& start, const std::string& end,
               double cost) {
  logInfo(tag, ">>>>");
  logInfo(tag, "StartTime: ", start, ", EndTime: ", end, ", CostTime: ", Fixed(cost), "s");
}
}  // namespace

std::string FixedSeconds(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

std::string TimeStampText() {
  std::tm t = platform::LocalTime(platform::Now());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

double Seconds(std::chrono::nanoseconds d) {
  auto ns = d.count();
  return double(ns / 1000000000) + double(ns % 1000000000) / 1e9;
}

double SecondsSince(SteadyTime start) { return Seconds(std::chrono::steady_clock::now() - start); }

std::string DurationText(std::chrono::nanoseconds d) { return log::Sprint(Seconds(d)) + "s"; }

void DriverLoadStatisticsInfo::AddDriver(std::shared_ptr<DriverItem> item) {
  std::unique_lock lock(mu_);
  drivers_.push_back(std::move(item));
}

int DriverLoadStatisticsInfo::GetDriverCount() const {
  std::shared_lock lock(mu_);
  return int(drivers_.size());
}

void DriverLoadStatisticsInfo::Load(const Loader& load, std::chrono::nanoseconds limit) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<DriverItem>> items;
  {
    std::unique_lock lock(mu_);
    startTime_ = TimeStampText();
    items = drivers_;
  }
  // The count of unfinished tasks; shared with tasks that may outlive this call.
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    size_t left = 0;
  };
  auto done = std::make_shared<Done>();
  done->left = items.size();
  for (auto& item : items) {
    tasks_.Spawn([item, load, done] {
      auto itemStart = std::chrono::steady_clock::now();
      {
        std::unique_lock lock(item->mu);
        item->Status = "loading";
        item->StartTime = TimeStampText();
      }
      auto driver = load(*item);
      {
        std::unique_lock lock(item->mu);
        if (driver) {
          item->Driver = *driver;
        } else {
          item->Err = driver.error();
        }
        item->EndTime = TimeStampText();
        item->CostTime = SecondsSince(itemStart);
        item->Status = item->Err ? "error" : "loaded";
      }
      std::lock_guard lock(done->mu);
      if (--done->left == 0) done->cv.notify_all();
    });
  }
  bool completed;
  {
    std::unique_lock lock(done->mu);
    completed = done->cv.wait_for(lock, limit, [&] { return done->left == 0; });
  }
  std::unique_lock lock(mu_);
  status_ = completed ? "loaded" : "timeout";
  endTime_ = TimeStampText();
  costTime_ = SecondsSince(start);
}

DriverStatus DriverLoadStatisticsInfo::GetStatus() const {
  DriverStatus s;
  GetStatus(s);
  return s;
}

void DriverLoadStatisticsInfo::GetStatus(DriverStatus& s) const {
  std::shared_lock lock(mu_);
  s.status = status_;
  s.startTime = startTime_;
  s.endTime = endTime_;
  s.costTime = costTime_;
  s.count = int32_t(drivers_.size());
  if (drivers_.empty()) {
    s.drivers.reset();
    return;
  }
  if (!s.drivers) s.drivers.emplace();
  s.drivers->resize(drivers_.size());
  for (size_t i = 0; i < drivers_.size(); ++i) {
    // Every member is assigned: the entry may hold an earlier snapshot's values.
    const DriverItem& item = *drivers_[i];
    DriverItemStatus& d = (*s.drivers)[i];
    d.type = item.Type;
    d.name = item.Name;
    d.config = item.Config;
    d.reg = item.Reg;
    std::shared_lock itemLock(item.mu);
    d.status = item.Status;
    d.startTime = item.StartTime;
    d.endTime = item.EndTime;
    d.costTime = item.CostTime;
    if (item.Driver) {
      d.driverName = item.Driver->DriverName;
      d.deviceName = item.Driver->DeviceName;
      d.skfLibPath = item.Driver->SKFLibPath;
      d.id = item.Driver->Id();
      d.debug = item.Driver->Debug;
    } else {
      d.driverName.clear();
      d.deviceName.clear();
      d.skfLibPath.clear();
      d.id = 0;
      d.debug = false;
    }
    if (item.Err) {
      d.error = item.Err->message;
    } else {
      d.error.clear();
    }
  }
}

void ReloadStatisticsInfo::Print() const {
  constexpr std::string_view tag = "ReloadStatisticsInfo";
  std::lock_guard lock(mu);
  PrintHead(tag, StartTime, EndTime, CostTime);
  logInfo(tag, "CloseDeviceCostTime: ", Fixed(CloseDeviceCostTime), "s");
  logInfo(tag, "ReloadDriverCostTime: ", Fixed(ReloadDriverCostTime), "s");
  logInfo(tag, "GetDevicesCostTime: ", Fixed(GetDevicesCostTime), "s");
  logInfo(tag, "NoNeedGetDevices: ", NoNeedGetDevices ? "true" : "false");
  logInfo(tag, "RequireGetDevicesLock: ", RequireGetDevicesLock ? "true" : "false",
          ", RequireGetDevicesLockCostTime: ", Fixed(RequireGetDevicesLockCostTime), "s");
  for (const auto& [name, d] : DriverInfo) {
    logInfo(tag, "Driver Name: ", d.Name, ", CostTime: ", Fixed(d.CostTime),
            "s, StartTime: ", d.StartTime, ", EndTime: ", d.EndTime);
  }
  logInfo(tag, "<<<<<");
}

void DeviceReloadStatisticsInfo::Print() const {
  constexpr std::string_view tag = "DeviceReloadStatisticsInfo";
  std::lock_guard lock(mu);
  PrintHead(tag, StartTime, EndTime, CostTime);
  logInfo(tag, "RequireDeviceLock: ", RequireDeviceLock ? "true" : "false",
          ", RequireDeviceLockCostTime: ", Fixed(RequireDeviceLockCostTime), "s");
  logInfo(tag, "AppCloseCostTime: ", Fixed(AppCloseCostTime), "s");
  logInfo(tag, "EnumApplicationCostTime: ", Fixed(EnumApplicationCostTime), "s");
  for (const auto& a : AppInfo) {
    logInfo(tag, "App Name: ", a.Name, ", CostTime: ", Fixed(a.CostTime),
            "s, StartTime: ", a.StartTime, ", EndTime: ", a.EndTime);
  }
  logInfo(tag, "<<<<<");
}

}  // namespace mw::middleware
