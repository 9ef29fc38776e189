#include "mwservice/middleware/device_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/tree_test_support.h"
#include "testing/support/log_capture.h"

namespace mw::middleware {
namespace {

using namespace testing;
using V = std::vector<std::string>;

V Ids(const std::vector<DevicePtr>& devices) {
  V out;
  for (auto& d : devices) out.push_back(d->GetDeviceId());
  return out;
}

V Cns(const std::vector<CertPtr>& certs) {
  V out;
  for (auto& c : certs) out.push_back(c->GetSubjectItem(0).value_or("?"));
  return out;
}

// A hook that records the candidates it was given and picks the last one.
struct RecordingDeviceHook : DeviceSelector {
  std::vector<V> asked;
  Result<DevicePtr> Select(const std::vector<DevicePtr>& devices) override {
    asked.push_back(Ids(devices));
    return devices.back();
  }
};
struct RecordingCertHook : CertSelector {
  std::vector<V> asked;
  std::optional<Error> answer;
  Result<CertPtr> Select(const std::vector<CertPtr>& certs) override {
    asked.push_back(Cns(certs));
    if (answer) return Fail(*answer);
    return certs.back();
  }
};

class DeviceList : public TreeTest {
 protected:
  // One driver with the keys KeyA-k1 and KeyA-k2, loaded.
  void LoadTwoKeys() {
    AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
    MakeKey("na", "k1", {});
    MakeKey("na", "k2", {});
    Load();
  }
  // The fast path's line for those two keys.
  static constexpr const char* kTwoKeysNoNeedLine =
      " middleware GetDevices no need load devices, current devices=[\"KeyA-k1\" "
      "\"KeyA-k2\"], return at once\n";
};

TEST_F(DeviceList, EmptyListIsBuiltAtEveryCallThenServedFromTheFastPath) {
  // Without an event wait a new key reaches the list only through a build.
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  Load();
  EXPECT_TRUE(GetDevices().empty());
  EXPECT_TRUE(GetDevices().empty());
  EXPECT_EQ(mw::testing::support::Occurrences(LogText(), "middleware GetDevices load soft-a begin"),
            2u);
  EXPECT_EQ(mw::testing::support::Occurrences(LogText(),
                                              "middleware GetDevices load soft-a end, cost time: "),
            2u);

  MakeKey("na", "k1", {});
  auto first = GetDevices();
  ASSERT_EQ(Ids(first), (V{"KeyA-k1"}));
  auto again = GetDevices();
  EXPECT_EQ(again.front(), first.front());
  EXPECT_EQ(mw::testing::support::Occurrences(LogText(), "middleware GetDevices load soft-a begin"),
            3u);
  EXPECT_NE(LogText().find("no need load devices, current devices=[\"KeyA-k1\"], return at once"),
            std::string::npos);
}

TEST_F(DeviceList, FastPathLinesNameEveryListedDevice) {
  LoadTwoKeys();
  ASSERT_EQ(Ids(GetDevices()), (V{"KeyA-k1", "KeyA-k2"}));
  GetDevices();
  auto text = LogText();
  EXPECT_EQ(mw::testing::support::Occurrences(text, " middleware GetDevices begin\n"), 2u);
  EXPECT_EQ(mw::testing::support::Occurrences(text, kTwoKeysNoNeedLine), 1u);
}

TEST_F(DeviceList, CountBuildsAndLogsAsTheListDoes) {
  LoadTwoKeys();
  EXPECT_EQ(GetDeviceCount(), 2u);  // builds the list
  EXPECT_EQ(GetDeviceCount(), 2u);  // the read lock's fast path
  EXPECT_EQ(Ids(GetDevices()), (V{"KeyA-k1", "KeyA-k2"}));
  auto text = LogText();
  EXPECT_EQ(mw::testing::support::Occurrences(text, " middleware GetDevices begin\n"), 3u);
  EXPECT_EQ(mw::testing::support::Occurrences(text, kTwoKeysNoNeedLine), 2u);
}

TEST_F(DeviceList, LoadLockTimesItsCallersInDebugLines) {
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  MakeKey("na", "k1", {});
  Load();
  log::SetDebug(true);
  GetDevices();  // builds under the write lock
  GetDevices();  // the read lock's fast path
  log::SetDebug(false);
  auto text = LogText();
  for (const char* line : {"middleware [DEBUG] LoadLock write lock begin in GetDevices at ",
                           "middleware [DEBUG] LoadLock write locked in GetDevices at ",
                           "middleware [DEBUG] LoadLock write unlocked in GetDevices at ",
                           "middleware [DEBUG] LoadLock read locked in GetDevices at ",
                           "middleware [DEBUG] LoadLock read unlock begin in GetDevices at "}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Read and write for the build, read again after it: each operation timed once.
  EXPECT_EQ(mw::testing::support::Occurrences(text, "ed in GetDevices at "), 6u);
}

TEST_F(DeviceList, SelectionAsksTheHookOnlyAmongSeveral) {
  // Without an event wait a new key reaches the list only through a build.
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  Load();
  auto devHook = std::make_shared<RecordingDeviceHook>();
  auto certHook = std::make_shared<RecordingCertHook>();

  // None.
  EXPECT_EQ(SelectDevice().error().message, "没有找到设备");
  EXPECT_EQ(SelectCert(CertKindSign).error().message, "没有找到证书");

  // One: returned without asking.
  MakeKey("na", "k1", {Sm2("c1")});
  ReloadDevices(false);
  SetDeviceSelector(devHook);
  SetCertSelector(certHook);
  ASSERT_TRUE(SelectDevice());
  EXPECT_EQ(Cns({*SelectCert(CertKindSign)}), (V{"k1/c1/sign"}));
  EXPECT_TRUE(devHook->asked.empty());
  EXPECT_TRUE(certHook->asked.empty());

  // Several: the hook gets them in list order and its answer or error is returned as it is.
  MakeKey("na", "k2", {Sm2("c1")});
  ReloadDevices(false);
  auto d = SelectDevice();
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->GetDeviceId(), "KeyA-k2");
  EXPECT_EQ(devHook->asked, (std::vector<V>{{"KeyA-k1", "KeyA-k2"}}));
  auto c = SelectCert(CertKindCrypt);
  ASSERT_TRUE(c);
  EXPECT_EQ(certHook->asked, (std::vector<V>{{"k1/c1/enc", "k2/c1/enc"}}));
  certHook->answer = MError(ErrUserCancel);
  EXPECT_EQ(SelectCert(CertKindAll).error(), MError(ErrUserCancel));

  // Several and no hook.
  SetDeviceSelector(nullptr);
  SetCertSelector(nullptr);
  EXPECT_EQ(SelectDevice().error().code, 0xE00C1001u);
  EXPECT_EQ(SelectCert(CertKindSign).error().code, 0xE00C1001u);
  EXPECT_TRUE(SelectDevice().error().IsProgram());
}

TEST_F(DeviceList, SelectorsMatchExactlyAndTakeTheFirst) {
  AddSoftDriver("a", "KeyA", "soft-a");
  ContainerSpec x = Sm2("x");
  x.cn = "Twin";
  x.serialHex = "0A";
  ContainerSpec y = Sm2("y");
  y.cn = "Twin";
  MakeKey("a", "k1", {x});
  MakeKey("a", "k2", {y});
  Load();

  struct DevCase {
    std::string id;
    bool found;
  };
  for (auto [id, found] :
       {DevCase{"KeyA-k2", true}, DevCase{"keya-k2", false}, DevCase{"KeyA-k", false}}) {
    DeviceIdDeviceSelector sel(id);
    auto r = SelectDeviceBySelector(sel);
    EXPECT_EQ(r.has_value(), found) << id;
    if (!found) {
      EXPECT_EQ(r.error().message, "指定的设备不存在");
    }
  }

  struct SnCase {
    std::string sn;
    bool found;
  };
  for (auto [sn, found] : {SnCase{"10", true}, SnCase{"0A", false}, SnCase{"010", false}}) {
    SnCertSelector sel(sn);
    auto r = SelectCertBySelector(CertKindSign, sel);
    EXPECT_EQ(r.has_value(), found) << sn;
    if (!found) {
      EXPECT_EQ(r.error().message, "指定的证书不存在");
    }
  }

  CnCertSelector twin("Twin");
  auto first = SelectCertBySelector(CertKindSign, twin);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->GetDevice()->SkfDevName(), "k1");

  IdCertSelector noPolicy("anything", CertIdPolicies{{"Other CA", "sn"}});
  EXPECT_EQ(SelectCertBySelector(CertKindAll, noPolicy).error().message, "指定的证书不存在");

  // Selectors decide whatever the number of candidates, also for one.
  DeviceIdDeviceSelector none("KeyA-zz");
  EXPECT_FALSE(SelectDeviceBySelector(none));
}

class Reuse : public TreeTest {
 protected:
  // Drivers without an event wait: what the rebuild finds is all that changes the list.
  void SetUp() override {
    TreeTest::SetUp();
    AddSoftDriver("na", "KeyA", "nowait-a", "libsoftskf.so", true);
  }
  void LogIn(const DevicePtr& d) {
    auto app = d->GetApp(kAppName);
    ASSERT_TRUE(app);
    auto r = d->Driver()->VerifyPIN((*app)->HApp(), USER_TYPE, kUserPin);
    ASSERT_TRUE(r.Err);
    (*app)->SetLogined(true);
  }
};

TEST_F(Reuse, KeepsUsableDevicesAndReconnectsTheOthers) {
  MakeKey("na", "plain", {Sm2("c1")});
  MakeKey("na", "logged", {Sm2("c1")});
  MakeKey("na", "failing", {Sm2("c1")});
  MakeKey("na", "gone", {});
  Load();
  auto before = GetDevices();
  ASSERT_EQ(Ids(before), (V{"KeyA-failing", "KeyA-gone", "KeyA-logged", "KeyA-plain"}));
  auto handles = before[3]->HDev();
  LogIn(before[0]);
  LogIn(before[2]);
  ASSERT_TRUE(softskf::UnplugDevice(StoreOf("na"), "gone"));
  // The failing key's probe signature is refused.
  SetFault("na", "SKF_ECCSignData", 1, SAR_FAIL);

  ReloadDevices(true);
  auto after = GetDevices();
  ASSERT_EQ(Ids(after), (V{"KeyA-failing", "KeyA-logged", "KeyA-plain"}));
  EXPECT_NE(after[0], before[0]);
  EXPECT_EQ(before[0]->HDev(), 0u);
  EXPECT_FALSE(after[0]->GetApp(kAppName).value()->IsLogined());
  EXPECT_EQ(after[1], before[2]);
  EXPECT_TRUE(after[1]->GetApp(kAppName).value()->IsLogined());
  EXPECT_EQ(after[2], before[3]);
  EXPECT_EQ(after[2]->HDev(), handles);
  EXPECT_EQ(before[1]->HDev(), 0u);  // the pulled-out key's device was closed
  auto text = LogText();
  EXPECT_NE(text.find("ReloadDevices begin reuse=true deviceCount=4"), std::string::npos);
  EXPECT_NE(text.find("ReloadDevices Reuse Device plain"), std::string::npos);
  EXPECT_NE(text.find("ReloadDevices Reuse Device logged"), std::string::npos);
  EXPECT_EQ(text.find("ReloadDevices Reuse Device failing"), std::string::npos);
  EXPECT_NE(text.find("ReloadDevices end reuse=true deviceCount=3"), std::string::npos);
}

TEST_F(Reuse, MatchesTheDriverAsWellAsTheName) {
  AddSoftDriver("nb", "KeyB", "nowait-b", "libsoftskf.so", true);
  MakeKey("nb", "k1", {});
  Load();
  auto before = GetDevices();
  ASSERT_EQ(Ids(before), (V{"KeyB-k1"}));
  // A key of the same name appears under the first driver, unseen until the rebuild.
  MakeKey("na", "k1", {});
  ReloadDevices(true);
  // Each listed once, with its own driver; the second driver's device is the old one.
  auto after = GetDevices();
  V ids = Ids(after);
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids, (V{"KeyA-k1", "KeyB-k1"}));
  for (auto& d : after) {
    if (d->Driver()->DriverName == "nowait-b") {
      EXPECT_EQ(d, before[0]);
    } else {
      EXPECT_NE(d, before[0]);
      EXPECT_EQ(d->Driver()->DeviceName, "KeyA");
    }
  }
}

TEST_F(Reuse, ValidityChecksRebuildOnlyWhenAKeyFails) {
  EXPECT_TRUE(CheckDevicesValid());  // nothing listed, nothing to fail
  MakeKey("na", "k1", {});
  MakeKey("na", "k2", {});
  Load();
  std::atomic<int> reloads{0};
  static std::atomic<int>* counter;
  counter = &reloads;
  OnEvent(EventReload, std::nullopt,
          EventCallback([](EventType, const EventData&) { ++*counter; }));
  EXPECT_FALSE(CheckDevicesValidAndReload());
  EXPECT_NE(LogText().find("CheckDevicesValidAndReload valid=true"), std::string::npos);
  auto before = GetDevices();

  SetFault("na", "SKF_GenRandom", 1, SAR_FAIL);
  EXPECT_FALSE(CheckDevicesValid());

  ASSERT_TRUE(softskf::UnplugDevice(StoreOf("na"), "k2"));
  EXPECT_FALSE(CheckDevicesValid());
  EXPECT_TRUE(CheckDevicesValidAndReload());
  WaitEventTasks();
  EXPECT_EQ(reloads.load(), 1);
  auto after = GetDevices();
  EXPECT_EQ(Ids(after), (V{"KeyA-k1"}));
  EXPECT_NE(after[0], before[0]);  // a reset connects every key anew
  EXPECT_EQ(before[0]->HDev(), 0u);
}

// Requests walk the tree while keys come and go and the list is rebuilt; every object a
// request holds stays safe to use.
TEST_F(DeviceList, StressRequestsAgainstPluggingAndRebuilds) {
  AddSoftDriver("a", "KeyA", "soft-a");
  AddSoftDriver("b", "KeyB", "soft-b");
  for (int i = 0; i < 3; ++i) {
    MakeKey("a", "a" + std::to_string(i), {Sm2("c1")});
    MakeKey("b", "b" + std::to_string(i), {Sm2("c1")});
  }
  Load();
  auto certHook = std::make_shared<RecordingCertHook>();
  SetCertSelector(certHook);
  std::atomic<bool> stop{false};
  std::atomic<long> requests{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      while (!stop) {
        switch (rng() % 5) {
          case 0:
            for (auto& d : GetDevices()) (void)d->GetInfo();
            break;
          case 1:
            for (auto& c : GetCerts(CertKindAll)) {
              auto cont = c->GetContainer();
              if (cont) (void)cont->ContainerName();
              (void)c->IsLogined();
              (void)c->String();
            }
            break;
          case 2: {
            SnCertSelector sel("1");
            (void)SelectCertBySelector(CertKindSign, sel);
            break;
          }
          case 3:
            for (auto& d : GetDevices()) {
              for (auto& app : d->GetApps()) (void)app->GetContainer("c1");
            }
            break;
          default:
            (void)SelectDevice();
        }
        ++requests;
      }
    });
  }
  threads.emplace_back([&] {
    int i = 0;
    while (!stop) {
      switch (i++ % 3) {
        case 0:
          ReloadDevices(true);
          break;
        case 1:
          (void)CheckDevicesValidAndReload();
          break;
        default:
          ReloadDevices(false);
      }
    }
  });
  threads.emplace_back([&] {
    std::mt19937 rng(99);
    while (!stop) {
      std::string folder = rng() % 2 ? "a" : "b";
      std::string dev = folder + std::to_string(rng() % 3);
      if (!softskf::UnplugDevice(StoreOf(folder), dev)) softskf::PlugDevice(StoreOf(folder), dev);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(4));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(requests.load(), 100);

  // Once the keys settle, a rebuild lists exactly the present ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  WaitEventTasks();
  ReloadDevices(false);
  V present;
  for (auto f : {"a", "b"}) {
    for (auto& n : softskf::ListPresent(StoreOf(f))) {
      present.push_back((f == std::string("a") ? "KeyA-" : "KeyB-") + n);
    }
  }
  V listed = Ids(GetDevices());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, present);
}

}  // namespace
}  // namespace mw::middleware
