// The device methods over a real websocket connection, on soft keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "mwservice/common/log.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/handler/mwapi/events.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using mw::ws::handler::mwapi::testing::MwTestService;
using namespace std::chrono_literals;

class MwDevices : public TreeTest {};

TEST_F(MwDevices, ListAndDescribeKeys) {
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  Load();
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  // The list reads no parameter at all.
  EXPECT_EQ(*page->Call("GetDevices", "not json"), R"({"ret":0,"devices":[]})");
  EXPECT_EQ(*page->Call("GetDeviceInfo", ""), R"({"ret":-535822331,"msg":"找不到对应的设备"})");

  MakeKey("na", "k1", {Sm2("C1"), Sm2("C2")});
  ReloadDevices(false);
  EXPECT_EQ(*page->Call("GetDevices"),
            R"({"ret":0,"devices":[{"deviceId":"KeyA-k1","deviceName":"KeyA"}]})");
  auto info = page->Call("GetDeviceInfo", "");
  ASSERT_TRUE(info);
  // Keys in their fixed order, capability bits as names, apps and containers as paths.
  const std::string head =
      R"({"ret":0,"deviceInfo":{"deviceId":"KeyA-k1","deviceName":"KeyA","version":")";
  EXPECT_EQ(info->substr(0, head.size()), head) << *info;
  for (const char* part : {R"(","label":"label-k1","serialNumber":"SN-k1","hwversion":")",
                           R"("apps":["/APP1"],"containers":["/APP1/C1","/APP1/C2"]}})"}) {
    EXPECT_NE(info->find(part), std::string::npos) << part << " in " << *info;
  }
  std::vector<std::string> order = {
      "version",      "manufacturer",     "issuer",          "label",
      "serialNumber", "hwversion",        "firmwareVersion", "algSymCap",
      "algAsymCap",   "algHashCap",       "devAuthAlgId",    "totalSpace",
      "freeSpace",    "maxECCBufferSize", "maxBufferSize",   "reserved",
      "apps",         "containers"};
  size_t at = 0;
  for (const auto& k : order) {
    size_t next = info->find("\"" + k + "\":", at);
    ASSERT_NE(next, std::string::npos) << k << " after " << at << " in " << *info;
    at = next;
  }
  EXPECT_EQ(*page->Call("GetDeviceInfo", R"({"deviceId":"KeyA-k2"})"),
            R"({"ret":-1,"msg":"指定的设备不存在"})");
  EXPECT_EQ(*page->Call("GetDeviceInfo", R"({"deviceId":5})"),
            R"({"ret":-535822334,"msg":"参数格式错误"})");
}

TEST_F(MwDevices, ListShrinksAsKeysGo) {
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  MakeKey("na", "k1", {});
  MakeKey("na", "k2", {});
  Load();
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->Call("GetDevices"),
            R"({"ret":0,"devices":[{"deviceId":"KeyA-k1","deviceName":"KeyA"},)"
            R"({"deviceId":"KeyA-k2","deviceName":"KeyA"}]})");
  fs::remove_all(StoreOf("na") + "/k1");
  ReloadDevices(false);
  EXPECT_EQ(*page->Call("GetDevices"),
            R"({"ret":0,"devices":[{"deviceId":"KeyA-k2","deviceName":"KeyA"}]})");
  fs::remove_all(StoreOf("na") + "/k2");
  ReloadDevices(false);
  EXPECT_EQ(*page->Call("GetDevices"), R"({"ret":0,"devices":[]})");
}

TEST_F(MwDevices, DriverStatusIsTheLoadRecord) {
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  AddSoftDriver("nd", "KeyD", "soft-d", "missing.so", true);
  Load();
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  auto r = page->Call("GetDriverStatus", "[not read]");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"ret":0,"status":)" + json::ToJson(GetStatus()) + "}");
  EXPECT_EQ(r->rfind(R"({"ret":0,"status":{"status":"loaded","startTime":")", 0), 0u) << *r;
  for (const char* part : {R"("count":2,"drivers":[{"type":"config","name":"na",)",
                           R"("status":"error")", R"("driverName":"soft-a","deviceName":"KeyA")"}) {
    EXPECT_NE(r->find(part), std::string::npos) << part << " in " << *r;
  }
}

// A device chooser that records the ids it was shown, sorted (drivers load in parallel, so
// the device order varies), and answers the device of the smallest id.
struct SmallestId : DeviceSelector {
  std::vector<std::vector<std::string>> shown;
  bool cancel = false;
  Result<DevicePtr> Select(const std::vector<DevicePtr>& d) override {
    std::vector<std::string> ids;
    for (const auto& x : d) ids.push_back(x->GetDeviceId());
    std::sort(ids.begin(), ids.end());
    shown.push_back(ids);
    if (cancel) return Fail("用户取消操作");
    for (const auto& x : d) {
      if (x->GetDeviceId() == ids.front()) return x;
    }
    return Fail("no device");
  }
};

TEST_F(MwDevices, SelectDeviceFiltersByDriverDeviceName) {
  // Two drivers report the same device name, so two keys share the id KeyA-k1.
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  AddSoftDriver("nb", "KeyB", "soft-b", "libsoftskf.so", true);
  AddSoftDriver("nc", "KeyA", "soft-c", "libsoftskf.so", true);
  MakeKey("na", "k1", {});
  MakeKey("nb", "k2", {});
  MakeKey("nc", "k1", {});
  Load();
  auto hook = std::make_shared<SmallestId>();
  SetDeviceSelector(hook);
  MwTestService svc;
  auto page = svc.Connect();
  ASSERT_TRUE(page);
  const std::string keyA = R"({"ret":0,"device":{"deviceId":"KeyA-k1","deviceName":"KeyA"}})";
  const std::string keyB = R"({"ret":0,"device":{"deviceId":"KeyB-k2","deviceName":"KeyB"}})";
  const std::string none = R"({"ret":-535822331,"msg":"找不到对应的设备"})";
  const std::string bad = R"({"ret":-535822334,"msg":"参数格式错误"})";
  struct Case {
    const char* param;
    std::string reply;
    size_t shown;  // candidates the chooser saw; 0: not asked
  } cases[] = {
      {R"({"filter":["KeyB"]})", keyB, 0},
      {R"({"filter":["KeyA"]})", keyA, 0},  // the second KeyA-k1 is the same id
      {R"({"excludeFilter":["KeyA"]})", keyB, 0},
      {R"({"filter":["KeyA","KeyB"],"excludeFilter":["KeyA"]})", keyB, 0},
      {R"({"filter":["KeyZ"]})", none, 0},
      {R"({"filter":["KeyB"],"excludeFilter":["KeyB"]})", none, 0},
      {R"({"FILTER":["KeyB","KeyA"]})", keyA, 2},
      {R"({"filter":[],"excludeFilter":[]})", keyA, 3},
      {"", keyA, 3},
      {"null", keyA, 3},
      {R"({"filter":"KeyB"})", bad, 0},
      {R"({"excludeFilter":[1]})", bad, 0},
      {"[]", bad, 0},
  };
  for (const auto& c : cases) {
    hook->shown.clear();
    EXPECT_EQ(*page->Call("SelectDevice", c.param), c.reply) << c.param;
    if (c.shown == 0) {
      EXPECT_TRUE(hook->shown.empty()) << c.param;
    } else {
      ASSERT_EQ(hook->shown.size(), 1u) << c.param;
      EXPECT_EQ(hook->shown[0].size(), c.shown) << c.param;
    }
  }
  hook->shown.clear();
  EXPECT_EQ(*page->Call("SelectDevice", R"({"filter":["KeyA","KeyB"]})"), keyA);
  EXPECT_EQ(hook->shown.at(0), (std::vector<std::string>{"KeyA-k1", "KeyB-k2"}));
  hook->cancel = true;
  EXPECT_EQ(*page->Call("SelectDevice", "{}"), R"({"ret":-1,"msg":"用户取消操作"})");
}

TEST_F(MwDevices, ReloadFindsNewKeysHoldsOtherCallsAndTellsEveryPage) {
  // Without the event wait, a new key is found only by a reload.
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  MakeKey("na", "k1", {});
  Load();
  EventManager::WaitReload();
  MwTestService svc;
  auto a = svc.Connect(), b = svc.Connect();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(b->Call("GetDevices"));
  MakeKey("na", "k2", {});
  EXPECT_EQ(*a->Call("GetDevices"),
            R"({"ret":0,"devices":[{"deviceId":"KeyA-k1","deviceName":"KeyA"}]})");
  EXPECT_EQ(*a->Call("Reload", ""), R"({"ret":0})");
  EXPECT_EQ(*a->Call("GetDevices"), R"({"ret":0,"devices":[{"deviceId":"KeyA-k1","deviceName":)"
                                    R"("KeyA"},{"deviceId":"KeyA-k2","deviceName":"KeyA"}]})");
  for (auto* page : {a.get(), b.get()}) {
    auto e = page->NextEvent();
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->name, "reload");
    EXPECT_EQ(e->data.rfind(R"({"reloadDriver":false,"costTime":)", 0), 0u) << e->data;
  }
  EXPECT_EQ(*a->Call("Reload", "[]"), R"({"ret":-535822334,"msg":"参数格式错误"})");
  EXPECT_EQ(*a->Call("Reload", R"({"any":1})"), R"({"ret":0})");
  ASSERT_TRUE(a->NextEvent());
  ASSERT_TRUE(b->NextEvent());

  // A slow key library keeps the reload running; a call of another page, which does not
  // touch the keys, waits for it.
  const auto reloadsDone = [&] {
    const std::string text = LogText(), line = "ReloadTimeOut reload success";
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  const size_t before = reloadsDone();
  log::SetDebug(true);
  SetFault("na", "SKF_EnumDev", 0, 0, 1000);
  std::string reloaded;
  std::thread caller([&] { reloaded = a->Call("Reload").value_or("no reply"); });
  ASSERT_TRUE(log_->WaitFor("get devices begin"));
  auto digest = b->Call("Digest", R"({"data":"abc"})");
  const size_t after = reloadsDone();
  caller.join();
  SetFault("na", "SKF_EnumDev", 0, 0, 0);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->rfind(R"({"ret":0,)", 0), 0u) << *digest;
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(reloaded, R"({"ret":0})");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
