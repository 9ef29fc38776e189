#include "mwservice/middleware/driver.h"

#include <gtest/gtest.h>

#include <mutex>

#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/middleware/watchdog.h"

namespace mw::middleware {
namespace {

using namespace testing;
namespace reg = platform::registry;
using V = std::vector<std::string>;

class Drivers : public TreeTest {
 protected:
  static void RegDriver(const std::string& key, const std::map<std::string, std::string>& values) {
    auto k = reg::Key::CreateOrOpen(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib\\" + key);
    ASSERT_TRUE(k) << k.error();
    for (auto& [n, v] : values) ASSERT_TRUE(k->SetString(n, v));
  }
  static V DriverNames() {
    V out;
    for (auto& d : GetDrivers()) out.push_back(d->DriverName);
    return out;
  }
  // The driver "slow", whose library takes `ms` milliseconds to load.
  void AddSlowDriver(const char* ms) {
    fs::create_directories(FolderOf("slow"));
    fs::copy_file(SLOW_SKF_LIB, FolderOf("slow") + "/libslow.so");
    WriteText(FolderOf("slow") + "/skf.json",
              "{\"path\":\"libslow.so\",\"deviceName\":\"Slow\",\"name\":\"slow\"}");
    setenv("SLOW_SKF_DELAY_MS", ms, 1);
  }
  void TearDown() override {
    TreeTest::TearDown();  // every load has ended
    unsetenv("SLOW_SKF_DELAY_MS");
  }
};

TEST_F(Drivers, FoldersInNameOrderWithBrokenAndMissingConfigs) {
  AddSoftDriver("b", "KeyB", "soft-b");
  AddSoftDriver("a", "KeyA", "soft-a");
  WriteText(FolderOf("c") + "/skf.json", "{\"path\": 5}");  // wrong type: unreadable
  AddSoftDriver("d", "KeyD", "soft-d", "missing.so");
  fs::create_directories(FolderOf("e"));             // no skf.json: passed over
  WriteText(SkfDir() + "/f.json", "{}");             // a file: passed over
  AddSoftDriver("g", "KeyG", "soft-g", LibOf("g"));  // absolute: the second attempt
  Load();

  DriverStatus s = GetStatus();
  EXPECT_EQ(s.status, "loaded");
  EXPECT_EQ(s.count, 5);
  ASSERT_TRUE(s.drivers);
  V names, states;
  for (auto& d : *s.drivers) {
    names.push_back(d.name);
    states.push_back(d.status);
  }
  EXPECT_EQ(names, (V{"a", "b", "c", "d", "g"}));
  EXPECT_EQ(states, (V{"loaded", "loaded", "error", "error", "loaded"}));
  const auto& a = (*s.drivers)[0];
  EXPECT_EQ(a.type, "config");
  EXPECT_EQ(a.driverName, "soft-a");
  EXPECT_EQ(a.deviceName, "KeyA");
  EXPECT_EQ(a.skfLibPath, LibOf("a"));
  EXPECT_GT(a.id, 0);
  EXPECT_FALSE(a.startTime.empty());
  EXPECT_EQ((*s.drivers)[4].skfLibPath, LibOf("g"));
  EXPECT_FALSE((*s.drivers)[2].error.empty());
  EXPECT_FALSE((*s.drivers)[3].error.empty());

  // The JSON the web layer writes: config given, reg and an empty error left out.
  std::string json = json::ToJson(s);
  EXPECT_NE(json.find("{\"type\":\"config\",\"name\":\"a\",\"config\":{\"name\":\"a\","
                      "\"configPath\":\"" +
                      FolderOf("a") + "/skf.json\"},\"status\":\"loaded\""),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"reg\""), std::string::npos);
  EXPECT_NE(json.find("\"debug\":false,\"error\":"), std::string::npos);

  V loaded = DriverNames();
  std::sort(loaded.begin(), loaded.end());
  EXPECT_EQ(loaded, (V{"soft-a", "soft-b", "soft-g"}));
  EXPECT_NE(
      LogText().find("load SKF soft-a from " + FolderOf("a") + "/skf.json dll(" + LibOf("a") + ")"),
      std::string::npos);

  // Loading runs once while the drivers stay loaded.
  AddSoftDriver("h", "KeyH", "soft-h");
  LoadAllDriverParallel();
  LoadAllDriver();
  EXPECT_EQ(GetStatus().count, 5);
  EXPECT_EQ(GetDrivers().size(), 3u);
}

TEST_F(Drivers, StatusIntoAnEarlierRecordKeepsNothingOfIt) {
  AddSoftDriver("a", "KeyA", "soft-a");
  AddSoftDriver("d", "KeyD", "soft-d", "missing.so");  // an error and no driver
  Load();
  const std::string want = json::ToJson(GetStatus());
  DriverStatus kept;
  kept.status = "a status longer than a short string";
  kept.drivers.emplace(3);
  for (auto& d : *kept.drivers) {
    d.type = d.name = d.status = d.startTime = d.endTime = "stale";
    d.config = DriverConfigItem{"stale", "stale"};
    d.reg = DriverRegItem{"stale", "stale", "stale", true};
    d.driverName = d.deviceName = d.skfLibPath = d.error = "stale";
    d.costTime = 9;
    d.id = 9;
    d.debug = true;
  }
  GetStatus(kept);
  EXPECT_EQ(json::ToJson(kept), want);
  GetStatus(kept);
  EXPECT_EQ(json::ToJson(kept), want);
  // Without a record the kept one becomes the empty record.
  ResetDriversForTesting();
  GetStatus(kept);
  EXPECT_EQ(json::ToJson(kept), json::ToJson(DriverStatus{}));
}

TEST_F(Drivers, NoSkfFolderLoadsNothingNotEvenTheRegistry) {
  env_->skfLoadWinReg.Set(SkfLoadWinReg{true, {}});
  AddSoftLib("r");
  RegDriver("V\\D", {{"name", "RegKey"}, {"path", LibOf("r")}});
  platform::SetExecutablePathForTesting(Root() + "/elsewhere/mwservice");
  LoadAllDriverParallel();
  EXPECT_TRUE(GetDrivers().empty());
  EXPECT_EQ(json::ToJson(GetStatus()),
            "{\"status\":\"\",\"startTime\":\"\",\"endTime\":\"\",\"costTime\":0,\"count\":0,"
            "\"drivers\":null}");
  EXPECT_NE(
      LogText().find("middleware [ERROR] LoadAllDriverParallel open " + Root() + "/elsewhere/skf"),
      std::string::npos);
}

TEST_F(Drivers, EmptySkfFolderLeavesTheRecordLoading) {
  LoadAllDriverParallel();
  DriverStatus s = GetStatus();
  EXPECT_EQ(s.status, "Loading");
  EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(s.drivers);
  EXPECT_EQ(s.startTime, "");
}

TEST_F(Drivers, RegistryDriversWithExcludesAndDebugTexts) {
  env_->skfLoadWinReg.Set(SkfLoadWinReg{true, {"vendorb\\DRV1", "VendorA"}});
  AddSoftDriver("a", "KeyA", "soft-a");
  AddSoftLib("r1");
  AddSoftLib("r2");
  AddSoftLib("r3");
  RegDriver("VendorA\\drv1", {{"name", "Reg1"}, {"path", LibOf("r1")}, {"debug", "True"}});
  RegDriver("VendorA\\drv2", {{"name", "Reg2"}, {"path", LibOf("r2")}, {"debug", "yes"}});
  RegDriver("VendorA\\drv3", {{"name", "NoPath"}});
  RegDriver("VendorB\\Drv1", {{"name", "Excluded"}, {"path", LibOf("r3")}});
  Load();
  DriverStatus s = GetStatus();
  ASSERT_TRUE(s.drivers);
  ASSERT_EQ(s.drivers->size(), 3u);
  const auto& r1 = (*s.drivers)[1];
  const auto& r2 = (*s.drivers)[2];
  EXPECT_EQ((*s.drivers)[0].type, "config");
  EXPECT_EQ(r1.type, "reg");
  EXPECT_EQ(r1.name, "Reg1");
  ASSERT_TRUE(r1.reg);
  EXPECT_EQ(r1.reg->Driver, "VendorA\\drv1");
  EXPECT_TRUE(r1.reg->Debug);
  EXPECT_EQ(r1.driverName, "VendorA\\drv1");
  EXPECT_EQ(r1.deviceName, "Reg1");
  EXPECT_EQ(r1.status, "loaded");
  EXPECT_FALSE(r2.reg->Debug);
  EXPECT_EQ(r2.status, "loaded");
  EXPECT_EQ(json::ToJson(r1).find("\"config\""), std::string::npos);
}

TEST_F(Drivers, MissingRegistryKeyIsCreatedEmpty) {
  env_->skfLoadWinReg.Set(SkfLoadWinReg{true, {}});
  Load();
  EXPECT_NE(LogText().find("middleware loadDriversFromWinReg no drivers"), std::string::npos);
  EXPECT_TRUE(reg::Key::Open(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib"));
}

TEST_F(Drivers, SlowLibraryIsReportedAsTimeoutAndLaterAsLoaded) {
  AddSlowDriver("1500");
  Timings().driverLoadWait = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  LoadAllDriverParallel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  DriverStatus s = GetStatus();
  EXPECT_EQ(s.status, "timeout");
  ASSERT_TRUE(s.drivers);
  EXPECT_EQ((*s.drivers)[0].status, "loading");
  EXPECT_TRUE(GetDrivers().empty());

  ASSERT_TRUE(Eventually([] { return (*GetStatus().drivers)[0].status == "loaded"; }));
  s = GetStatus();
  EXPECT_EQ(s.status, "timeout");
  EXPECT_GE((*s.drivers)[0].costTime, 1.4);
  EXPECT_EQ(DriverNames(), (V{"slow"}));
}

// A parallel load lists its drivers in the folders' order, whichever ends first.
TEST_F(Drivers, ParallelLoadListsTheDriversInFolderOrder) {
  AddSoftDriver("t", "KeyT", "soft-t");
  AddSoftDriver("a", "KeyA", "soft-a");
  AddSlowDriver("300");
  Load();
  EXPECT_EQ(DriverNames(), (V{"soft-a", "slow", "soft-t"}));
}

TEST_F(Drivers, StopAllDriverWaitsForALoadStillRunning) {
  AddSlowDriver("1500");
  Timings().driverLoadWait = std::chrono::milliseconds(100);
  Load();
  ASSERT_TRUE(GetDrivers().empty());  // still inside its library's constructor
  StopDriverWaits();
  EXPECT_TRUE(StopAllDriver());
  EXPECT_TRUE(GetDrivers().empty());
  // It finished loading during the stop: it was unloaded, and never waited.
  auto text = LogText();
  EXPECT_NE(text.find("LoadDriverFromConfig load SKF slow"), std::string::npos) << text;
  EXPECT_NE(text.find("UnloadAllDriver unload SKF slow"), std::string::npos) << text;
  EXPECT_EQ(text.find("SKF-slow StartWaitRoutine"), std::string::npos) << text;
}

TEST_F(Drivers, StopAllDriverLeavesALibraryThatIgnoresTheCancelLoaded) {
  AddSoftDriver("a", "KeyA", "soft-a");
  Load();
  auto driver = GetDrivers().at(0);
  driver->UnloadWaitTimeout = std::chrono::milliseconds(200);
  auto inWait = [] {
    auto get = Control<decltype(SoftSKF_GetJournal)>("a", "SoftSKF_GetJournal");
    ULONG size = 0;
    get(nullptr, &size);
    std::string text(size, '\0');
    get(text.data(), &size);
    return text.find("SKF_WaitForDevEvent") != std::string::npos;
  };
  ASSERT_TRUE(Eventually(inWait));
  SetFault("a", "SKF_CancelWaitForDevEvent", SOFTSKF_FAIL_ALWAYS, SAR_FAIL);
  EXPECT_FALSE(StopAllDriver());
  EXPECT_TRUE(driver->WaitRoutineRunning());
  EXPECT_NE(driver->Id(), 0);  // its thread is still inside it
  EXPECT_NE(LogText().find("device-event wait of soft-a did not return from its cancel"),
            std::string::npos);
  // Once the cancel works, the wait ends, is joined, and the library goes.
  SetFault("a", "SKF_CancelWaitForDevEvent", 0, 0);
  EXPECT_TRUE(StopAllDriver());
  EXPECT_FALSE(driver->WaitRoutineRunning());
  EXPECT_EQ(driver->Id(), 0);
  EXPECT_TRUE(GetDrivers().empty());
  EXPECT_NE(LogText().find("SKF-soft-a waitRoutineLoop soft-astopped."), std::string::npos);
}

struct Seen {
  std::mutex mu;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return events.size();
  }
  V All() {
    std::lock_guard lock(mu);
    return events;
  }
};
Seen* g_seen = nullptr;

// Records an event with what the device list held when the subscriber ran.
void Record(EventType type, const EventData& data) {
  const auto& d = std::get<EventDataDevice>(data);
  V listed;
  for (auto& dev : GetDevices()) listed.push_back(dev->SkfDevName());
  std::string text = std::to_string(type) + " " + d.DeviceName + " " +
                     (d.Device ? d.Device->SkfDevName() : "none") + " [";
  for (auto& l : listed) text += l + ";";
  g_seen->Add(text + "]");
}

TEST_F(Drivers, PlugAndUnplugGiveOneEventEachAfterTheListChanged) {
  Seen seen;
  g_seen = &seen;
  OnEvent(EventDeviceInsert, std::nullopt, EventCallback(Record));
  OnEvent(EventDeviceRemove, std::nullopt, EventCallback(Record));
  AddSoftDriver("a", "KeyA", "soft-a");
  MakeKey("a", "k1", {});
  Load();
  ASSERT_EQ(GetDevices().size(), 1u);

  MakeKey("a", "k2", {Sm2("c1")});
  ASSERT_TRUE(Eventually([&] { return seen.Count() >= 1; }));
  auto devices = GetDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1]->GetCerts(CertKindAll).size(), 2u);

  ASSERT_TRUE(softskf::UnplugDevice(StoreOf("a"), "k2"));
  ASSERT_TRUE(Eventually([&] { return seen.Count() >= 2; }));
  WaitEventTasks();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no third event
  EXPECT_EQ(seen.All(), (V{"1 KeyA k2 [k1;k2;]", "2 KeyA none [k1;]"}));
  EXPECT_EQ(devices[1]->HDev(), 0u);  // the removed key's device was closed
  EXPECT_NE(LogText().find("Device ReloadTimeOut KeyA-k2 reload success"), std::string::npos);
  g_seen = nullptr;
}

TEST_F(Drivers, ArrivalThatCannotConnectGivesUpAfterFiveTries) {
  Seen seen;
  g_seen = &seen;
  OnEvent(EventDeviceInsert, std::nullopt, EventCallback(Record));
  AddSoftDriver("a", "KeyA", "soft-a");
  Load();
  SetFault("a", "SKF_ConnectDev", SOFTSKF_FAIL_ALWAYS, SAR_FAIL);
  MakeKey("a", "k3", {});
  ASSERT_TRUE(log_->WaitFor("ConnectDev k3 failed: "));
  WaitEventTasks();
  EXPECT_EQ(seen.Count(), 0u);
  size_t tries = 0;
  for (size_t pos = 0; (pos = LogText().find("connectDev k3 err: ", pos)) != std::string::npos;
       ++pos) {
    ++tries;
  }
  EXPECT_EQ(tries, 5u);
  SetFault("a", "SKF_ConnectDev", 0, 0);
  g_seen = nullptr;
}

class Watchdogs : public Drivers {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Drivers::SetUp();
  }
};

TEST_F(Watchdogs, BlockedKeyArrivalEndsTheProcess) {
  AddSoftDriver("a", "KeyA", "soft-a");
  Load();
  EXPECT_EXIT(
      {
        log_.reset();  // the lines go to the standard error stream
        Timings().deviceReloadLimit = std::chrono::milliseconds(200);
        SetFault("a", "SKF_EnumApplication", 0, 0, 5000);
        MakeKey("a", "k9", {});
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      ::testing::ExitedWithCode(1),
      "DeviceReloadStatisticsInfo >>>>.*RequireDeviceLock: true.*Device ReloadTimeOut KeyA-k9 "
      "timeout 0.2s.*Device ReloadTimeOut Device Reload timeout, may blocked by key driver, exit "
      "middleware!!!!");
}

TEST_F(Watchdogs, BlockedGlobalReloadEndsTheProcess) {
  AddSoftDriver("a", "KeyA", "soft-a");
  Load();
  EXPECT_EXIT(
      {
        log_.reset();
        SetFault("a", "SKF_EnumDev", 0, 0, 5000);
        ResetTimeOut(false, std::chrono::milliseconds(200));
      },
      ::testing::ExitedWithCode(1),
      "ReloadStatisticsInfo >>>>.*RequireGetDevicesLock: true.*ReloadTimeOut reload get timeout "
      "0.2s.*Reload timeout, may blocked by key driver, exit middleware!!!!");
}

TEST_F(Watchdogs, BlockedReloadHandsTheEndToTheProgram) {
  AddSoftDriver("a", "KeyA", "soft-a");
  Load();
  static std::atomic<int> code{-1};
  env_->watchdogEnd.Set([](int c) { code = c; });
  SetFault("a", "SKF_EnumDev", 0, 0, 1000);
  // Past the limit the program is told to end; this process lives on, and the reset
  // returns once the library does.
  ResetTimeOut(false, std::chrono::milliseconds(200));
  EXPECT_EQ(code.load(), 1);
  EXPECT_NE(LogText().find("Reload timeout, may blocked by key driver, exit middleware!!!!"),
            std::string::npos);
}

TEST_F(Watchdogs, ReloadInTimeIsLoggedAndFiresTheReloadEvent) {
  AddSoftDriver("a", "KeyA", "soft-a");
  MakeKey("a", "k1", {});
  Load();
  std::atomic<int> reloads{0};
  static std::atomic<int>* counter;
  counter = &reloads;
  OnEvent(EventReload, std::nullopt, EventCallback([](EventType, const EventData& d) {
            if (!std::get<EventDataReload>(d).ReloadDriver) ++*counter;
          }));
  ResetTimeOut(false, kReloadTimeOut);
  WaitEventTasks();
  EXPECT_EQ(reloads.load(), 1);
  EXPECT_EQ(GetDevices().size(), 1u);
  auto text = LogText();
  EXPECT_NE(text.find("ReloadStatisticsInfo Driver Name: soft-a, CostTime: "), std::string::npos);
  EXPECT_NE(text.find("ReloadTimeOut reload success cost time: "), std::string::npos);
}

}  // namespace
}  // namespace mw::middleware
