#include "mwservice/middleware/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "mwservice/common/config_file.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/event.h"
#include "mwservice/middleware/log.h"
#include "platform/executable.h"
#include "platform/registry.h"

namespace mw::middleware {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr char kSkfLibKey[] = "SOFTWARE\\Zavro\\SkfLib";
constexpr size_t kMaxSubKeys = 1024;

struct DriverState {
  std::mutex listMu;
  std::vector<DriverPtr> drivers;  // guarded by listMu
  bool ending = false;             // guarded by listMu: no wait starts any more
  bool loaded = false;             // guarded by LoadLock
  std::mutex recordMu;
  std::shared_ptr<DriverLoadStatisticsInfo> record;  // guarded by recordMu
};

DriverState& S() {
  static DriverState* s = new DriverState();  // driver tasks may run until the process ends
  return *s;
}

struct WriteLock {
  explicit WriteLock(std::string_view t) : tag(t) { LoadLock().Lock(tag); }
  ~WriteLock() {
    if (held) LoadLock().Unlock(tag);
  }
  void Unlock() {
    LoadLock().Unlock(tag);
    held = false;
  }
  std::string_view tag;
  bool held = true;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

Error RegError(const std::string& text) { return Error::Text(text); }

void onDeviceEvent(const DriverPtr& driver, const skf::DevEvent& ev);

// Lists the driver and starts its wait, unless the process is ending: under one lock, so
// that StopDriverWaits misses no wait.
void addDriver(const DriverPtr& driver) {
  std::lock_guard lock(S().listMu);
  S().drivers.push_back(driver);
  if (S().ending) return;
  // Weak: the driver keeps the subscriber; each event holds the driver while it is handled.
  std::weak_ptr<skf::SKFDriver> weak = driver;
  driver->StartWaitRoutine([weak](skf::DevEvent ev) {
    if (auto d = weak.lock()) onDeviceEvent(d, ev);
  });
}

// Up to five tries, a pause after each failure (also after the last).
Result<skf::HDev> ConnectRetrying(const DriverPtr& driver, const std::string& name, bool arrival) {
  Result<skf::HDev> h = Fail("not connected");
  for (int i = 0; i < 5; ++i) {
    h = driver->ConnectDev(name);
    if (h) return h;
    logError("GetDevices",
             Error::Text(arrival ? log::Sprint("connectDev ", name, " err: ", h.error().message,
                                               ", retryTime: ", i)
                                 : log::Sprint("ConnectDev ", name, " err: ", h.error().message,
                                               " retryTimes: ", i)));
    std::this_thread::sleep_for(Timings().connectRetryPause);
  }
  return h;
}

void onArrival(const DriverPtr& driver, const std::string& name) {
  auto h = ConnectRetrying(driver, name, true);
  if (!h) {
    logError("GetDevices", Error::Text("ConnectDev " + name + " failed: " + h.error().message));
    return;
  }
  DevicePtr device;
  {
    WriteLock lock("WaitRoutine event type=1");
    // Unloaded while this event waited for the lock: its key must not join the list.
    if (driver->Id() == 0) return;
    auto& list = detail::DeviceListLocked();
    auto same = std::find_if(list.begin(), list.end(), [&](const DevicePtr& d) {
      return d->Driver()->DeviceName == driver->DeviceName && d->SkfDevName() == name;
    });
    if (same != list.end()) {
      (*same)->Close();
      list.erase(same);
    }
    device = Device::New(driver, *h, name);
    list.push_back(device);
    device->ReloadTimeOut(Timings().deviceReloadLimit);
  }
  FireEvent(EventDeviceInsert, EventDataDevice{driver->DeviceName, device});
}

void onRemoval(const DriverPtr& driver, const std::string& name) {
  bool removed = false;
  {
    WriteLock lock("WaitRoutine event type=2");
    auto& list = detail::DeviceListLocked();
    std::vector<DevicePtr> kept;
    for (auto& d : list) {
      if (d->Driver() == driver && d->SkfDevName() == name) {
        logInfo("device close begin", "");
        d->Close();
        logInfo("device end close", "");
        removed = true;
      } else {
        kept.push_back(d);
      }
    }
    list = std::move(kept);
  }
  if (removed) FireEvent(EventDeviceRemove, EventDataDevice{driver->DeviceName, nullptr});
}

void onDeviceEvent(const DriverPtr& driver, const skf::DevEvent& ev) {
  if (ev.Type == 1) {
    onArrival(driver, ev.DevName);
  } else if (ev.Type == 2) {
    onRemoval(driver, ev.DevName);
  } else {
    logInfo("event type " + std::to_string(ev.Type), "");
  }
}

Result<DriverPtr> loadDriverFromConfig(const std::string& configPath) {
  constexpr std::string_view tag = "LoadDriverFromConfig";
  logInfo(tag, configPath);
  auto text = common::ReadWholeFile(configPath);
  if (!text) {
    logError(tag, text.error());
    return Fail(text.error());
  }
  SKFConfig cfg;
  if (auto st = json::DecodeFirst(*text, cfg); !st) {
    logError(tag, st.error());
    return Fail(st.error());
  }
  // Joined as path parts: an absolute path falls through to the second attempt.
  std::string joined =
      (fs::path(configPath).parent_path() / fs::path(cfg.SKFLibPath).relative_path())
          .lexically_normal()
          .string();
  std::string used = joined;
  auto driver = skf::SKFDriver::New(cfg.DriverName, cfg.DeviceName, joined, cfg.Debug);
  if (!driver) {
    used = cfg.SKFLibPath;
    driver = skf::SKFDriver::New(cfg.DriverName, cfg.DeviceName, used, cfg.Debug);
    if (!driver) {
      logError(tag, driver.error());
      return Fail(driver.error());
    }
  }
  logInfo(tag, "load SKF ", cfg.DriverName, " from ", configPath, " dll(", used, ")");
  addDriver(*driver);
  return *driver;
}

Result<DriverPtr> loadDriverFromWinReg(const std::string& key, const std::string& name,
                                       const std::string& path, bool debug) {
  constexpr std::string_view tag = "LoadDriverFromWinReg";
  logInfo(tag, key, " ", path);
  auto driver = skf::SKFDriver::New(key, name, path, debug);
  if (!driver) {
    logError(tag, driver.error());
    return Fail(driver.error());
  }
  logInfo(tag, "load SKF ", key, " from ", path, " dll(", path, ")");
  addDriver(*driver);
  return *driver;
}

Result<std::vector<std::string>> getDriversList(const std::vector<std::string>& excludes) {
  auto top = reg::Key::CreateOrOpen(reg::Hive::CurrentUser, kSkfLibKey);
  if (!top) return tl::unexpected(RegError(top.error()));
  auto vendors = top->SubKeyNames(kMaxSubKeys).value_or(std::vector<std::string>{});
  std::vector<std::string> lowerExcludes;
  for (const auto& e : excludes) lowerExcludes.push_back(Lower(e));
  std::vector<std::string> out;
  for (const auto& vendor : vendors) {
    auto vk =
        reg::Key::CreateOrOpen(reg::Hive::CurrentUser, std::string(kSkfLibKey) + "\\" + vendor);
    if (!vk) return tl::unexpected(RegError(vk.error()));
    for (const auto& d : vk->SubKeyNames(kMaxSubKeys).value_or(std::vector<std::string>{})) {
      std::string key = vendor + "\\" + d;
      if (std::find(lowerExcludes.begin(), lowerExcludes.end(), Lower(key)) ==
          lowerExcludes.end()) {
        out.push_back(key);
      }
    }
  }
  return out;
}

Result<std::string> getSkfLibRegistryString(const std::string& driverKey,
                                            const std::string& valueName) {
  auto key =
      reg::Key::CreateOrOpen(reg::Hive::CurrentUser, std::string(kSkfLibKey) + "\\" + driverKey);
  if (!key) return tl::unexpected(RegError(key.error()));
  auto v = key->GetString(valueName);
  if (!v) return tl::unexpected(RegError(v.error()));
  return *v;
}

bool RegistryTrue(const std::string& v) {
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

// The registry drivers, when switched on.
std::vector<DriverRegItem> getDriversFromWinReg() {
  const std::optional<SkfLoadWinReg> cfg = CurrentEnv()->skfLoadWinReg.Get();
  std::vector<DriverRegItem> out;
  if (!cfg || !cfg->Enable) return out;
  auto keys = getDriversList(cfg->Excludes);
  if (!keys) {
    logError("loadDriversFromWinReg", keys.error());
    return out;
  }
  if (keys->empty()) logInfo("loadDriversFromWinReg", "no drivers");
  for (const auto& key : *keys) {
    auto name = getSkfLibRegistryString(key, "name");
    if (!name) continue;
    auto path = getSkfLibRegistryString(key, "path");
    if (!path) continue;
    auto debug = getSkfLibRegistryString(key, "debug");
    out.push_back({key, *path, *name, debug && RegistryTrue(*debug)});
  }
  return out;
}

// The drivers of a parallel load in the order of its items (the folders by name, then the
// registry), as a load one after another lists them, not in the order the loads ended; a
// driver that ends past the wait joins the end of the list.
void orderAsLoaded(const std::vector<std::shared_ptr<DriverItem>>& items) {
  std::vector<DriverPtr> ordered;
  for (const auto& item : items) {
    std::shared_lock lock(item->mu);
    if (item->Driver) ordered.push_back(item->Driver);
  }
  std::lock_guard lock(S().listMu);
  auto& list = S().drivers;
  std::vector<DriverPtr> out;
  for (const auto& d : ordered) {
    if (std::find(list.begin(), list.end(), d) != list.end()) out.push_back(d);
  }
  for (const auto& d : list) {
    if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
  }
  list = std::move(out);
}

void discover(bool parallel) {
  const std::string_view tag = parallel ? "LoadAllDriverParallel" : "LoadAllDriver";
  LoadLock().RLock(tag);
  bool loaded = S().loaded;
  LoadLock().RUnlock(tag);
  if (loaded) return;

  auto dir = platform::ExecutableDir();
  if (!dir) return;
  const std::string root = (fs::path(*dir) / "skf").string();
  logInfo(tag, "load SKF from root path ", root);
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    logError(tag, Error::Text("open " + root + ": " + ec.message()));
    return;
  }

  WriteLock lock(parallel ? "LoadAllDriverParallel" : "AddDriver");
  if (S().loaded) return;
  std::sort(names.begin(), names.end());
  std::vector<DriverConfigItem> folders;
  for (const auto& n : names) {
    fs::path sub = fs::path(root) / n;
    std::string config = (sub / "skf.json").string();
    struct stat st {};
    if (fs::is_directory(sub, ec) && ::stat(config.c_str(), &st) == 0) {
      folders.push_back({n, config});
    }
  }
  auto regDrivers = getDriversFromWinReg();

  if (parallel) {
    auto record = std::make_shared<DriverLoadStatisticsInfo>();
    {
      std::lock_guard r(S().recordMu);
      S().record = record;
    }
    std::vector<std::shared_ptr<DriverItem>> items;
    for (const auto& f : folders) {
      auto item = std::make_shared<DriverItem>();
      item->Type = "config";
      item->Name = f.Name;
      item->Config = f;
      items.push_back(item);
      record->AddDriver(item);
    }
    for (const auto& r : regDrivers) {
      auto item = std::make_shared<DriverItem>();
      item->Type = "reg";
      item->Name = r.Name;
      item->Reg = r;
      items.push_back(item);
      record->AddDriver(item);
    }
    if (record->GetDriverCount() > 0) {
      record->Load(
          [](const DriverItem& item) {
            if (item.Type == "config") return loadDriverFromConfig(item.Config->ConfigPath);
            return loadDriverFromWinReg(item.Reg->Driver, item.Reg->Name, item.Reg->Path,
                                        item.Reg->Debug);
          },
          Timings().driverLoadWait);
      orderAsLoaded(items);
    }
  } else {
    for (const auto& f : folders) (void)loadDriverFromConfig(f.ConfigPath);
    for (const auto& r : regDrivers) (void)loadDriverFromWinReg(r.Driver, r.Name, r.Path, r.Debug);
  }

  S().loaded = true;
  auto& list = detail::DeviceListLocked();
  for (auto& d : list) d->Close();
  list.clear();
}

}  // namespace

DriverTimings& Timings() {
  static DriverTimings t;
  return t;
}

void SetSkfLoadWinReg(std::optional<SkfLoadWinReg> cfg) {
  CurrentEnv()->skfLoadWinReg.Set(std::move(cfg));
}

void LoadAllDriverParallel() { discover(true); }
void LoadAllDriver() { discover(false); }

void UnloadAllDriver() {
  std::vector<DriverPtr> drivers;
  std::vector<DevicePtr> devices;
  {
    WriteLock lock("UnloadAllDriver");
    auto& list = detail::DeviceListLocked();
    for (auto& d : list) d->Close();
    {
      std::lock_guard l(S().listMu);
      drivers = S().drivers;
    }
    for (auto& d : drivers) {
      d->StopWaitRoutine();
      logInfo("UnloadAllDriver", "unload SKF ", d->DriverName);
      d->Unload();
    }
    devices = std::move(list);
    list.clear();
    {
      std::lock_guard l(S().listMu);
      S().drivers.clear();
    }
    S().loaded = false;
  }
  // The last references go outside the lock: a driver's end joins its event tasks, which
  // may be waiting for LoadLock.
  devices.clear();
  drivers.clear();
}

namespace {

// No driver listed from now on starts its wait; the ones listed so far.
std::vector<DriverPtr> endWaits() {
  std::lock_guard l(S().listMu);
  S().ending = true;
  return S().drivers;
}

}  // namespace

void StopDriverWaits() {
  for (auto& d : endWaits()) d->StopWaitRoutine();
}

bool StopAllDriver() {
  endWaits();
  // Loads that outlived the parallel load's wait end first: they may still list a driver.
  std::shared_ptr<DriverLoadStatisticsInfo> record;
  {
    std::lock_guard r(S().recordMu);
    record = std::move(S().record);
  }
  record.reset();
  // Each wait leaves its library and the key events it started are handled, against a
  // library that is still loaded; then the devices close and the libraries go.
  bool ended = true;
  for (auto& d : GetDrivers()) {
    if (!d->StopAndJoinWaitRoutine(d->UnloadWaitTimeout)) {
      logError("StopAllDriver", Error::Text("device-event wait of " + d->DriverName +
                                            " did not return from its cancel"));
      ended = false;
    }
  }
  if (!ended) return false;
  WaitEventTasks();
  UnloadAllDriver();
  return true;
}

void ResetDriversForTesting() {
  {
    WriteLock lock("ResetDriversForTesting");
    S().loaded = false;
  }
  {
    std::lock_guard l(S().listMu);
    S().ending = false;
  }
  std::lock_guard lock(S().recordMu);
  S().record.reset();
}

DriverStatus GetStatus() {
  DriverStatus s;
  GetStatus(s);
  return s;
}

void GetStatus(DriverStatus& s) {
  std::shared_ptr<DriverLoadStatisticsInfo> record;
  {
    std::lock_guard lock(S().recordMu);
    record = S().record;
  }
  if (!record) {
    s = DriverStatus{};
    return;
  }
  record->GetStatus(s);
}

std::vector<DriverPtr> GetDrivers() {
  std::lock_guard lock(S().listMu);
  return S().drivers;
}

void loadDeviceOfDriver(const DriverPtr& driver) {
  auto names = driver->EnumDev();
  if (!names) {
    logError("GetDevices", names.error());
    return;
  }
  for (const auto& name : *names) {
    auto h = ConnectRetrying(driver, name, false);
    if (!h) {
      logError("GetDevices", Error::Text("ConnectDev " + name + " failed"));
      continue;
    }
    auto device = Device::New(driver, *h, name);
    device->Reload();
    detail::DeviceListLocked().push_back(device);
  }
}

void LoadDriversAndDevices() {
  LoadAllDriverParallel();
  ResetTimeOut(false, kReloadTimeOut);
}

}  // namespace mw::middleware
