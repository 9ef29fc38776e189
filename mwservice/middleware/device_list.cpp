#include "mwservice/middleware/device_list.h"

#include <exception>
#include <source_location>

#include "mwservice/common/rw_lock.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/driver.h"
#include "mwservice/middleware/log.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/watchdog.h"

namespace mw::middleware {
namespace {

struct ListState {
  common::WriterPreferringLock lock;
  std::vector<DevicePtr> devices;  // guarded by lock
};

ListState& L() {
  static ListState* s = new ListState();  // used by tasks until the process ends
  return *s;
}

void DebugLine(std::string_view tag, const std::string& text) {
  if (log::DebugEnabled()) log::Line("middleware", "[DEBUG]", tag, text);
}

struct WriteLock {
  explicit WriteLock(std::string_view t) : tag(t) { LoadLock().Lock(tag); }
  ~WriteLock() { LoadLock().Unlock(tag); }
  std::string_view tag;
};

// The ids of the devices quoted, as ["A-a" "B-b"], written straight into a log line.
struct DeviceIds {
  const std::vector<DevicePtr>& devices;
  void AppendTo(std::string& out) const {
    out.push_back('[');
    for (size_t i = 0; i < devices.size(); ++i) {
      if (i) out.push_back(' ');
      out.push_back('"');
      devices[i]->AppendDeviceId(out);  // without a copy of the id
      out.push_back('"');
    }
    out.push_back(']');
  }
};

// The line logInfo("GetDevices", "begin") writes, given as it stands: its text is constant.
void LogBegin(std::source_location loc = std::source_location::current()) {
  static_assert(kLogStyle.module == "middleware" && kLogStyle.info == log::ModuleValues::kJoined);
  log::Output(loc, "middleware GetDevices begin");
}

void LogNoNeed(std::string_view tag, const std::vector<DevicePtr>& devices) {
  logInfo(tag, "no need load devices, current devices=", DeviceIds{devices}, ", return at once");
}

// The fast path: a non-empty list, logged and handed to `take` under the read lock.
template <class Take>
bool ListedAlready(std::string_view lockTag, std::string_view logTag, Take take) {
  LoadLock().RLock(lockTag);
  bool listed = !L().devices.empty();
  if (listed) {
    LogNoNeed(logTag, L().devices);
    take(L().devices);
  }
  LoadLock().RUnlock(lockTag);
  return listed;
}

// Every driver's keys, appended in driver order; the caller holds the write lock.
void LoadEveryDriverLocked(ReloadStatisticsInfo* stats) {
  if (stats) {
    std::lock_guard s(stats->mu);
    stats->DriverInfo.clear();
  }
  for (const auto& driver : GetDrivers()) {
    auto start = std::chrono::steady_clock::now();
    if (stats) {
      std::lock_guard s(stats->mu);
      stats->DriverInfo[driver->DriverName] = {driver->DriverName, 0, TimeStampText(), ""};
    }
    logInfo("GetDevices", "load ", driver->DriverName, " begin");
    loadDeviceOfDriver(driver);
    double cost = SecondsSince(start);
    if (stats) {
      std::lock_guard s(stats->mu);
      auto& d = stats->DriverInfo[driver->DriverName];
      d.EndTime = TimeStampText();
      d.CostTime = cost;
    }
    logInfo("GetDevices", "load ", driver->DriverName, " end, cost time: ", FixedSeconds(cost),
            "s");
  }
}

template <class T, class Hook>
Result<T> SelectOne(const std::vector<T>& list, const char* none, Hook hook,
                    const std::function<std::vector<T>()>& again) {
  if (list.empty()) return Fail(none);
  if (list.size() == 1) return list.front();
  if (!hook) return Fail(MError(ErrNoUi));
  return hook->Select(again ? again() : list);
}

// Takes the first device of the old list with this driver and SKF device name out of it
// when it can still be used. Both must match: one driver's key must never stand in for
// another's of the same name.
DevicePtr reuseDevice(std::vector<DevicePtr>& old, const DriverPtr& driver,
                      const std::string& name) {
  for (auto it = old.begin(); it != old.end(); ++it) {
    if ((*it)->Driver() != driver || (*it)->SkfDevName() != name) continue;
    if (!detail::isDeviceCanReuse(*it)) return nullptr;
    DevicePtr d = *it;
    old.erase(it);
    return d;
  }
  return nullptr;
}

void reloadAndReuseDevices() {
  WriteLock lock("reloadAndReuseDevices");
  auto& list = L().devices;
  logInfo("ReloadDevices begin", "reuse=true deviceCount=", list.size());
  std::vector<DevicePtr> old = std::move(list);
  list.clear();
  for (const auto& driver : GetDrivers()) {
    auto names = driver->EnumDev();
    if (!names) {
      logError("ReloadDevices", names.error());
      continue;
    }
    for (const auto& name : *names) {
      if (auto d = reuseDevice(old, driver, name)) {
        logInfo("ReloadDevices", "Reuse Device ", name);
        list.push_back(d);
        continue;
      }
      auto h = driver->ConnectDev(name);
      if (!h) {
        logError("ReloadDevices", h.error());
        continue;
      }
      auto d = Device::New(driver, *h, name);
      d->Reload();
      list.push_back(d);
    }
  }
  for (auto& d : old) d->Close();
  logInfo("ReloadDevices end", "reuse=true deviceCount=", list.size());
}

// Signs a fixed probe with the certificate's key, without asking for a PIN: a key that
// forgot its login is simply not reused.
Status ProbeSign(const Cert& cert) {
  auto container = cert.GetContainer();
  auto device = cert.GetDevice();
  if (!container || !device) return Fail(RemovedError());
  static const std::string probe = "123456";
  Bytes data(probe.begin(), probe.end());
  if (cert.IsSM2()) {
    MW_TRY_ASSIGN(auto&& digest, cert.Sm2PreHash(data, {}));
    MW_TRY(device->Driver()->EccSignData(container->HContainer(), digest));
    return {};
  }
  // DigestInfo of SHA-256.
  static const Bytes prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  Bytes info = prefix;
  auto digest = crypto::Digest(crypto::Hash::SHA256, data);
  info.insert(info.end(), digest.begin(), digest.end());
  MW_TRY(device->Driver()->RsaSignData(container->HContainer(), info));
  return {};
}

}  // namespace

// --- LoadLock ---------------------------------------------------------------------------

LoadLockType& LoadLock() {
  static LoadLockType lock;
  return lock;
}

namespace {
template <class Op>
void Timed(std::string_view begin, std::string_view end, std::string_view tag, Op op) {
  if (!log::DebugEnabled()) {
    op();
    return;
  }
  auto start = std::chrono::steady_clock::now();
  DebugLine("LoadLock", log::Sprint(begin, " in ", tag, " at ", TimeStampText()));
  op();
  DebugLine("LoadLock", log::Sprint(end, " in ", tag, " at ", TimeStampText(), " cost ",
                                    FixedSeconds(SecondsSince(start)), "s"));
}
}  // namespace

void LoadLockType::Lock(std::string_view tag) {
  Timed("write lock begin", "write locked", tag, [] { L().lock.lock(); });
}
void LoadLockType::Unlock(std::string_view tag) {
  Timed("write unlock begin", "write unlocked", tag, [] { L().lock.unlock(); });
}
void LoadLockType::RLock(std::string_view tag) {
  Timed("read lock begin", "read locked", tag, [] { L().lock.lock_shared(); });
}
void LoadLockType::RUnlock(std::string_view tag) {
  Timed("read unlock begin", "read unlocked", tag, [] { L().lock.unlock_shared(); });
}

std::vector<DevicePtr>& detail::DeviceListLocked() { return L().devices; }

// --- Lists and selection ----------------------------------------------------------------

namespace {
// The current list handed to `take` under LoadLock, built first when it is empty.
template <class Take>
void TakeList(Take take) {
  LogBegin();
  if (ListedAlready("GetDevices", "GetDevices", take)) return;
  WriteLock lock("GetDevices");
  if (!L().devices.empty()) {
    LogNoNeed("GetDevices", L().devices);
  } else {
    LoadEveryDriverLocked(nullptr);
  }
  take(L().devices);
}
}  // namespace

std::vector<DevicePtr> GetDevices() {
  std::vector<DevicePtr> out;
  TakeList([&](const std::vector<DevicePtr>& list) { out = list; });
  return out;
}

size_t GetDeviceCount() {
  size_t n = 0;
  TakeList([&](const std::vector<DevicePtr>& list) { n = list.size(); });
  return n;
}

std::vector<CertPtr> GetCerts(int kind) {
  std::vector<CertPtr> out;
  for (const auto& d : GetDevices()) {
    auto certs = d->GetCerts(kind);
    out.insert(out.end(), certs.begin(), certs.end());
  }
  return out;
}

Result<DevicePtr> SelectDevice() {
  return SelectOne<DevicePtr>(GetDevices(), "没有找到设备", GetDeviceSelector(),
                              [] { return GetDevices(); });
}

Result<DevicePtr> SelectDeviceBySelector(DeviceSelector& selector) {
  return selector.Select(GetDevices());
}

Result<CertPtr> SelectCert(int kind) {
  return SelectOne<CertPtr>(GetCerts(kind), "没有找到证书", GetCertSelector(), nullptr);
}

Result<CertPtr> SelectCertBySelector(int kind, CertSelector& selector) {
  return selector.Select(GetCerts(kind));
}

// --- Checks and rebuilds ----------------------------------------------------------------

bool detail::isDeviceCanReuse(const DevicePtr& device) {
  try {
    if (!device->GetInfo()) return false;
    auto certs = device->GetCerts(CertKindSign);
    if (certs.empty()) return true;
    const auto& cert = certs.front();
    if (!cert->IsLogined()) return true;
    return ProbeSign(*cert).has_value();
  } catch (const std::exception& e) {
    logError("isDeviceCanReuse panic: ", Error::Text(e.what()));
    return false;
  }
}

bool CheckDevicesValid() {
  for (const auto& d : GetDevices()) {
    auto online = d->IsOnline();
    if (!online || !*online) return false;
    if (!d->Driver()->GenRandom(d->HDev(), 32)) return false;
  }
  return true;
}

bool CheckDevicesValidAndReload() {
  bool valid = CheckDevicesValid();
  logInfo("CheckDevicesValidAndReload", "valid=", valid ? "true" : "false");
  if (valid) return false;
  logInfo("CheckDevicesValidAndReload", "Reload");
  ReloadStatisticsInfo stats;
  Reset(false, stats);
  return true;
}

void ReloadDevices(bool reuse) {
  if (reuse) {
    reloadAndReuseDevices();
    return;
  }
  ReloadStatisticsInfo stats;
  Reset(false, stats);
}

std::vector<DevicePtr> GetDevicesWithStatistics(bool force, ReloadStatisticsInfo& stats) {
  LogBegin();
  std::vector<DevicePtr> out;
  if (!force) {
    const auto copy = [&](const std::vector<DevicePtr>& list) { out = list; };
    if (ListedAlready("GetDevicesWithStatistics", "GetDevices", copy)) {
      std::lock_guard s(stats.mu);
      stats.NoNeedGetDevices = true;
      return out;
    }
  }
  auto wait = std::chrono::steady_clock::now();
  WriteLock lock("GetDevicesWithStatistics");
  if (!force) {
    if (!L().devices.empty()) {
      LogNoNeed("GetDevicesWithStatistics", L().devices);
      return L().devices;
    }
  } else {
    auto granted = std::chrono::steady_clock::now();
    {
      std::lock_guard s(stats.mu);
      stats.RequireGetDevicesLock = true;
      stats.RequireGetDevicesLockCostTime = SecondsSince(wait);
      stats.StartTime = TimeStampText();
    }
    DebugLine("GetDevicesWithStatistics", "close device begin");
    for (auto& d : L().devices) d->Close();
    L().devices.clear();
    DebugLine("GetDevicesWithStatistics", "close devices end");
    std::lock_guard s(stats.mu);
    stats.CloseDeviceCostTime = SecondsSince(granted);
  }
  LoadEveryDriverLocked(&stats);
  return L().devices;
}

void Reset(bool reloadDriver, ReloadStatisticsInfo& stats) {
  auto start = std::chrono::steady_clock::now();
  if (reloadDriver) {
    UnloadAllDriver();
    LoadAllDriver();
  }
  {
    std::lock_guard s(stats.mu);
    stats.ReloadDriverCostTime = SecondsSince(start);
  }
  DebugLine("Reset", "get devices begin");
  auto step = std::chrono::steady_clock::now();
  GetDevicesWithStatistics(true, stats);
  DebugLine("Reset", "get devices end");
  double cost = SecondsSince(start);
  {
    std::lock_guard s(stats.mu);
    stats.GetDevicesCostTime = SecondsSince(step);
    stats.CostTime = cost;
    stats.EndTime = TimeStampText();
  }
  logInfo("Reset", "cost time: ", FixedSeconds(cost), "s");
  FireEvent(EventReload, EventDataReload{cost, reloadDriver});
  DebugLine("Reset", "fire event");
}

void ResetTimeOut(bool reloadDriver, std::chrono::nanoseconds limit) {
  auto start = std::chrono::steady_clock::now();
  ReloadStatisticsInfo stats;
  RunWatched(
      limit, [&] { Reset(reloadDriver, stats); },
      [&] {
        stats.Print();
        logInfo("ReloadTimeOut", "reload success cost time: ", FixedSeconds(SecondsSince(start)),
                "s");
      },
      [&] {
        stats.Print();
        logInfo("ReloadTimeOut", "reload get timeout ", DurationText(limit));
        logInfo("Reload timeout, may blocked by key driver, exit middleware!!!!");
        log::CloseLogFile();
      });
}

}  // namespace mw::middleware
