// The device methods over a real websocket connection, on soft keys.
#include <gtest/gtest.h>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/handler/mw/mw_test_service.h"

namespace mw::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using mw::testing::MwTestService;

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

}  // namespace
}  // namespace mw::handler::mwapi
