// Devices: enumeration with size queries, events, device authentication, stale handles.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "softskf/tests/softskf_test_support.h"

namespace softskf::tests {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> SplitList(const std::string& buf) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < buf.size() && buf[pos] != '\0') {
    std::string name(buf.c_str() + pos);
    out.push_back(name);
    pos += name.size() + 1;
  }
  return out;
}

class DeviceTest : public KeyTest {};

TEST_F(DeviceTest, ListsAnswerSizeQueriesAndRefuseSmallBuffers) {
  ASSERT_EQ(InitDevice(root_, "KEY2", "Key two", "SN0002", kAuthKey), "");
  ASSERT_EQ(AddContainer(root_, "KEY1", "APP1", "C1"), "");
  ASSERT_EQ(AddContainer(root_, "KEY1", "APP1", "C22"), "");
  ASSERT_EQ(AddFile(root_, "KEY1", "APP1", {"F1", 0xFF, 0xFF, Bytes(4)}), "");
  DEVHANDLE dev = Connect();
  HAPPLICATION app = OpenApp(dev);

  struct Case {
    const char* what;
    std::function<ULONG(LPSTR, ULONG*)> call;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"devices",
       [&](LPSTR b, ULONG* n) { return SKF(*lib_, SKF_EnumDev)(TRUE, b, n); },
       {"KEY1", "KEY2"}},
      {"applications",
       [&](LPSTR b, ULONG* n) { return SKF(*lib_, SKF_EnumApplication)(dev, b, n); },
       {"APP1"}},
      {"containers",
       [&](LPSTR b, ULONG* n) { return SKF(*lib_, SKF_EnumContainer)(app, b, n); },
       {"C1", "C22"}},
      {"files", [&](LPSTR b, ULONG* n) { return SKF(*lib_, SKF_EnumFiles)(app, b, n); }, {"F1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t want = 1;
    for (const auto& n : c.want) want += n.size() + 1;
    ULONG size = 0;
    ASSERT_EQ(c.call(nullptr, &size), SAR_OK);
    EXPECT_EQ(size, want);
    std::string small(want - 1, 'x');
    ULONG smallSize = static_cast<ULONG>(small.size());
    EXPECT_EQ(c.call(small.data(), &smallSize), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(smallSize, want);
    EXPECT_EQ(small, std::string(want - 1, 'x')) << "a refused buffer stays untouched";
    std::string buf(want + 8, 'x');
    ULONG bufSize = static_cast<ULONG>(buf.size());
    ASSERT_EQ(c.call(buf.data(), &bufSize), SAR_OK);
    EXPECT_EQ(bufSize, want);
    EXPECT_EQ(buf[want - 1], '\0');
    EXPECT_EQ(buf[want - 2], '\0');
    EXPECT_EQ(SplitList(buf), c.want);
  }
}

TEST_F(DeviceTest, EmptyListHasLengthZero) {
  ASSERT_EQ(SKF(*lib_, SoftSKF_Unplug)("KEY1"), SAR_OK);
  ULONG size = 99;
  EXPECT_EQ(SKF(*lib_, SKF_EnumDev)(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 0u);
  ULONG state = 7;
  EXPECT_EQ(SKF(*lib_, SKF_GetDevState)(const_cast<char*>("KEY1"), &state), SAR_OK);
  EXPECT_EQ(state, static_cast<ULONG>(DEV_ABSENT_STATE));
}

struct Event {
  ULONG rv;
  std::string name;
  ULONG type;
};

Event WaitOnce(const Lib& lib) {
  char name[256] = {};
  ULONG len = sizeof name;
  ULONG type = 0;
  ULONG rv = SKF(lib, SKF_WaitForDevEvent)(name, &len, &type);
  return {rv, std::string(name, rv == SAR_OK ? len : 0), type};
}

TEST_F(DeviceTest, WaitReportsRemovalAndArrivalByFolder) {
  auto removal = std::async(std::launch::async, [&] { return WaitOnce(*lib_); });
  std::this_thread::sleep_for(50ms);
  // Another process (the admin tool) moves the folder; the library sees it by itself.
  ASSERT_TRUE(UnplugDevice(root_, "KEY1"));
  ASSERT_EQ(removal.wait_for(5s), std::future_status::ready);
  Event e = removal.get();
  EXPECT_EQ(e.rv, SAR_OK);
  EXPECT_EQ(e.name, "KEY1");
  EXPECT_EQ(e.type, static_cast<ULONG>(SKF_DEV_EVENT_REMOVAL));

  ASSERT_EQ(SKF(*lib_, SoftSKF_Plug)("KEY1"), SAR_OK);
  e = WaitOnce(*lib_);
  EXPECT_EQ(e.rv, SAR_OK);
  EXPECT_EQ(e.name, "KEY1");
  EXPECT_EQ(e.type, static_cast<ULONG>(SKF_DEV_EVENT_ARRIVAL));
}

TEST_F(DeviceTest, CancelWakesPendingWaitAndIsNotLostBeforeIt) {
  auto waiting = std::async(std::launch::async, [&] { return WaitOnce(*lib_); });
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SKF(*lib_, SKF_CancelWaitForDevEvent)(), SAR_OK);
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(waiting.get().rv, static_cast<ULONG>(SAR_NOT_EVENTERR));

  // A cancel that comes before the wait starts still ends that wait.
  EXPECT_EQ(SKF(*lib_, SKF_CancelWaitForDevEvent)(), SAR_OK);
  EXPECT_EQ(WaitOnce(*lib_).rv, static_cast<ULONG>(SAR_NOT_EVENTERR));
}

TEST_F(DeviceTest, WaitRefusesShortNameBufferAndKeepsTheEvent) {
  ASSERT_EQ(SKF(*lib_, SoftSKF_Unplug)("KEY1"), SAR_OK);
  char name[4] = {};
  ULONG len = sizeof name;
  ULONG type = 0;
  EXPECT_EQ(SKF(*lib_, SKF_WaitForDevEvent)(name, &len, &type), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 5u);
  Event e = WaitOnce(*lib_);
  EXPECT_EQ(e.rv, SAR_OK);
  EXPECT_EQ(e.name, "KEY1");
}

TEST_F(DeviceTest, HandlesOfARemovedKeyStayDeadAfterReinsertion) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = OpenApp(dev);
  ASSERT_EQ(Login(app), SAR_OK);
  ASSERT_EQ(SKF(*lib_, SoftSKF_Unplug)("KEY1"), SAR_OK);
  ULONG retry = 0;
  EXPECT_EQ(SKF(*lib_, SKF_VerifyPIN)(app, USER_TYPE, const_cast<char*>(kUserPin), &retry),
            SAR_DEVICE_REMOVED);
  ASSERT_EQ(SKF(*lib_, SoftSKF_Plug)("KEY1"), SAR_OK);
  DEVINFO info;
  EXPECT_EQ(SKF(*lib_, SKF_GetDevInfo)(dev, &info), SAR_DEVICE_REMOVED);
  // A new connection works, and the login did not survive the removal.
  DEVHANDLE dev2 = Connect();
  HAPPLICATION app2 = OpenApp(dev2);
  HCONTAINER con = nullptr;
  ASSERT_EQ(SKF(*lib_, SKF_CreateContainer)(app2, const_cast<char*>("C"), &con),
            SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(SKF(*lib_, SKF_DisConnectDev)(dev2), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_GetDevInfo)(dev2, &info), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF(*lib_, SKF_ClearSecureState)(app2), SAR_INVALIDHANDLEERR) << "closed with dev";
}

TEST_F(DeviceTest, DeviceInfoAndDeviceAuthenticationGuardApplications) {
  DEVHANDLE dev = Connect();
  DEVINFO info;
  ASSERT_EQ(SKF(*lib_, SKF_GetDevInfo)(dev, &info), SAR_OK);
  EXPECT_STREQ(info.SerialNumber, "SN0001");
  EXPECT_STREQ(info.Label, "Key one");
  EXPECT_EQ(ULONG{info.DevAuthAlgId}, static_cast<ULONG>(SGD_SM4_ECB));

  auto create = [&](const char* name) {
    HAPPLICATION app = nullptr;
    return SKF(*lib_, SKF_CreateApplication)(dev, const_cast<char*>(name),
                                             const_cast<char*>(kAdminPin), 10,
                                             const_cast<char*>(kUserPin), 6, 0xFF, &app);
  };
  EXPECT_EQ(create("APP2"), SAR_USER_NOT_LOGGED_IN);

  auto auth = [&](const Bytes& key) {
    BYTE random[8];
    EXPECT_EQ(SKF(*lib_, SKF_GenRandom)(dev, random, sizeof random), SAR_OK);
    Bytes challenge(16, 0);
    std::copy(random, random + 8, challenge.begin());
    Bytes answer = *Sm4Ecb(key, challenge, true);
    return SKF(*lib_, SKF_DevAuth)(dev, answer.data(), static_cast<ULONG>(answer.size()));
  };
  Bytes wrong(16, 0x11);
  EXPECT_EQ(auth(wrong), SAR_FAIL);
  EXPECT_EQ(create("APP2"), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(auth(kAuthKey), SAR_OK);
  // The answer to one challenge is not accepted twice.
  BYTE random[8];
  ASSERT_EQ(SKF(*lib_, SKF_GenRandom)(dev, random, sizeof random), SAR_OK);
  Bytes challenge(16, 0);
  std::copy(random, random + 8, challenge.begin());
  Bytes answer = *Sm4Ecb(kAuthKey, challenge, true);
  ASSERT_EQ(SKF(*lib_, SKF_DevAuth)(dev, answer.data(), 16), SAR_OK);
  EXPECT_EQ(SKF(*lib_, SKF_DevAuth)(dev, answer.data(), 16), SAR_FAIL);
  ASSERT_EQ(auth(kAuthKey), SAR_OK);

  EXPECT_EQ(create("APP2"), SAR_OK);
  EXPECT_EQ(create("APP2"), SAR_APPLICATION_EXISTS);
  EXPECT_EQ(create("A-name-that-is-far-too-long-for-a-key"), SAR_NAMELENERR);
  EXPECT_EQ(SKF(*lib_, SKF_DeleteApplication)(dev, const_cast<char*>("APP1")), SAR_OK);
  HAPPLICATION gone = nullptr;
  EXPECT_EQ(SKF(*lib_, SKF_OpenApplication)(dev, const_cast<char*>("APP1"), &gone),
            SAR_APPLICATION_NOT_EXISTS);
}

}  // namespace
}  // namespace softskf::tests
