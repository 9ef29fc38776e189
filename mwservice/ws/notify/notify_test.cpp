#include "mwservice/ws/notify/notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "mwservice/common/notification/factory/factory.h"
#include "mwservice/common/notification/native/native.h"
#include "mwservice/common/notification/native/notification_test_support.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/soft_key_test_support.h"
#include "mwservice/ws/notify/shown_test_support.h"

namespace mw::ws::notify {
namespace {

using namespace std::chrono_literals;
namespace mid = middleware;
using mid::testing::KeySpec;
using mid::testing::MakeKey;

// What the flows of the management server were started with.
class RecordingActions : public ManagementActions {
 public:
  void doReceiveAction(const config::MessageConfig& m,
                       const std::vector<mid::CertPtr>& certs) override {
    Record("receive", m, certs);
  }
  void doInstallSilentAction(const config::MessageConfig& m,
                             const std::vector<mid::CertPtr>& certs) override {
    Record("installSilent", m, certs);
  }
  // Sorted: each flow runs on a task of its own.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    auto out = std::exchange(calls_, {});
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  void Record(const std::string& flow, const config::MessageConfig& m,
              const std::vector<mid::CertPtr>& certs) {
    std::string line = flow + " " + m.server;
    for (auto& c : certs) line += " " + c->GetSubjectItem(0).value_or("");
    std::lock_guard lock(mu_);
    calls_.push_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

config::NotifyItem Item(const std::string& name, std::vector<std::string> issuers = {}) {
  config::NotifyItem item;
  item.name = name;
  item.enable = true;
  item.issuers = std::move(issuers);
  return item;
}

config::WsConfig Config(std::vector<config::NotifyItem> items, bool enable = true) {
  config::WsConfig cfg;
  cfg.notify = config::NotifyConfig{enable, std::move(items)};
  cfg.message.server = "https://manage.example";
  return cfg;
}

class NotifyTest : public mid::testing::SoftKeyTest {
 protected:
  void SetUp() override {
    SoftKeyTest::SetUp();
    dialog_->SetAutoClose(true);
    common::ui::SetCurrentDialog(dialog_);
    common::notification::native::StartNotificationNative(timers_);
    InstallNotifications(notifications_);
  }
  void TearDown() override {
    notifications_->Stop();
    InstallNotifications(nullptr);
    common::notification::native::StopNotificationNative();
    common::ui::SetCurrentDialog(nullptr);
    SoftKeyTest::TearDown();
  }
  void Init(std::vector<config::NotifyItem> items, bool enable = true) {
    InitNotify(Config(std::move(items), enable), 1h);
  }
  // The notifications shown since the last call, as "title|text".
  std::vector<std::string> Shown() {
    WaitNotifyTasks();
    return testing::TakeShown(*dialog_, last_);
  }
  mid::DevicePtr Insert(const std::string& name) {
    auto& dev = opened_[name];
    if (!dev) dev = Open(name);
    mid::FireEvent(mid::EventDeviceInsert, mid::EventDataDevice{name, dev});
    return dev;
  }
  void User(const std::string& name, const std::string& object, mid::DevicePtr dev = nullptr) {
    mid::FireEvent(mid::EventUser, mid::EventDataUser{std::move(dev), name, object});
  }

  std::shared_ptr<common::notification::native::testing::FakeTimers> timers_ =
      std::make_shared<common::notification::native::testing::FakeTimers>();
  std::shared_ptr<common::notification::native::testing::WindowRecorder> dialog_ =
      std::make_shared<common::notification::native::testing::WindowRecorder>();
  std::shared_ptr<RecordingActions> actions_ = std::make_shared<RecordingActions>();
  std::shared_ptr<Notifications> notifications_ = std::make_shared<Notifications>(actions_);
  std::vector<common::notification::native::testing::Window> last_;
  std::map<std::string, mid::DevicePtr> opened_;
};

TEST_F(NotifyTest, EachSubscriptionIsMadeOnceAndOnlyForEnabledItems) {
  MakeKey("K1", {"Alice"}, {});
  struct Case {
    std::vector<config::NotifyItem> items;
    bool enable;
    std::vector<std::string> onInsert, onLock;
  };
  auto disabled = Item("deviceRemove");
  disabled.enable = false;
  const Case cases[] = {
      // Three items ask for the arrival subscription: one notification still.
      {{Item("deviceInsert"), Item("certDate"), Item("message")},
       true,
       {"设备插入|证书: Alice"},
       {}},
      // "lock" subscribes to the user events on its own.
      {{Item("lock")},
       true,
       {},
       {"设备锁死|由于您连续多次输入错误密码已导致设备锁死，必须先解锁设备才可继续使用，您可以通过"
        "网络远程申请解锁"}},
      {{Item("deviceInsert"), Item("lock")}, false, {}, {}},
      {{disabled, Item("wrongPassword")}, true, {}, {}},
  };
  for (const auto& c : cases) {
    Init(c.items, c.enable);
    Insert("K1");
    EXPECT_EQ(Shown(), c.onInsert);
    User("lock", "APP1");
    EXPECT_EQ(Shown(), c.onLock);
    mid::FireEvent(mid::EventDeviceRemove, mid::EventDataDevice{"K1", nullptr});
    EXPECT_EQ(Shown(), std::vector<std::string>{});
  }
  EXPECT_EQ(actions_->Take(), std::vector<std::string>{});
}

TEST_F(NotifyTest, SwitchedOffNothingIsEnabledAndNoNamedNotificationsAreShown) {
  InitNotify(Config({Item("pmr3CertUpdate"), Item("certDate")}, false), 0ms);
  EXPECT_FALSE(EnabledNotify("certDate"));
  EXPECT_EQ(common::notification::CurrentNamedNotification(), nullptr);

  // Enabled, the later item of a name counts; the named sink shows only enabled names.
  auto first = Item("certDate");
  first.certAlertDay = 7;
  auto second = Item("certDate");
  second.certAlertDay = 9;
  Init({first, second, Item("pmr3CertUpdate")});
  ASSERT_TRUE(EnabledNotify("certDate"));
  EXPECT_EQ(EnabledNotify("certDate")->certAlertDay, 9);
  auto named = common::notification::CurrentNamedNotification();
  ASSERT_NE(named, nullptr);
  named->Message("pmr3CertUpdate", "证书更新", "完成");
  named->Message("pmr3ScreenShare", "共享", "不显示");
  EXPECT_EQ(Shown(), std::vector<std::string>{"证书更新|完成"});
  EXPECT_FALSE(NotifyMessageConfig());
}

TEST_F(NotifyTest, KeyArrivalNamesTheFirstCertificateUnlessTheIssuerFilterSaysNo) {
  MakeKey("Two", {"Alice", "Bob"}, {});
  MakeKey("Empty", {}, {});
  Init({Item("deviceInsert", {"Other CA"})});
  Insert("Two");
  Insert("Empty");
  EXPECT_EQ(Shown(), std::vector<std::string>{"设备插入|设备中没有证书"});

  Init({Item("deviceInsert", {"Other CA", "Test CA"}), Item("deviceRemove")});
  Insert("Two");
  mid::FireEvent(mid::EventDeviceRemove, mid::EventDataDevice{"Two", nullptr});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"设备插入|证书: Alice", "设备拔出|设备: Two"}));
}

TEST_F(NotifyTest, DefaultPinWarningOnlyForTheKeysOwnApplication) {
  MakeKey("Default", {"Alice"}, {.appName = "DEZU_ECC_APP", .defaultPin = true});
  MakeKey("Changed", {"Bob"}, {.appName = "DEZU_ECC_APP", .defaultPin = false});
  MakeKey("OtherApp", {"Carol"}, {.defaultPin = true});
  MakeKey("NoCert", {}, {.appName = "DEZU_ECC_APP", .defaultPin = true});
  Init({Item("defaultPassword", {"Test CA"})});
  for (const char* k : {"Default", "Changed", "OtherApp", "NoCert"}) Insert(k);
  const std::string warning =
      "修改密码提示|您的设备使用默认初始密码，为保证您证书使用安全，建议立即修改";
  EXPECT_EQ(Shown(), (std::vector<std::string>{warning, warning}));

  Init({Item("defaultPassword", {"Other CA"})});
  Insert("Default");
  EXPECT_EQ(Shown(), std::vector<std::string>{});
}

TEST_F(NotifyTest, CertificateExpiryWarnsWithTheItemsButtons) {
  auto date = [](int64_t fromNow) {
    const time_t t = ::time(nullptr) + fromNow;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  MakeKey("Ten", {"Alice"}, {.notAfterSeconds = 10 * 86400});
  MakeKey("Forty", {"Bob"}, {.notAfterSeconds = 40 * 86400});
  MakeKey("Gone", {"Carol"}, {.notAfterSeconds = -86400});
  auto item = Item("certDate");
  item.actions = {{"https://renew.example/a", "去续期"}, {"https://help.example", "帮助"}};
  Init({item});
  for (const char* k : {"Ten", "Forty", "Gone"}) Insert(k);
  EXPECT_EQ(Shown(),
            (std::vector<std::string>{
                "证书将要过期|您的证书\"Alice\"即将在" + date(10 * 86400) + "过期，请及时办理延期",
                "证书已过期|您的证书\"Carol\"已于" + date(-86400) + "过期，请办理延期"}));
  ASSERT_EQ(last_.size(), 2u);
  ASSERT_EQ(last_[0].Actions.size(), 2u);
  EXPECT_EQ(last_[0].Actions[0].Text, "去续期");
  EXPECT_EQ(last_[0].Actions[0].Url, "https://renew.example/a");
  EXPECT_EQ(last_[1].Actions[1].Url, "https://help.example");
  EXPECT_EQ(timers_->Started().front(), 10s);  // the long preset

  item.certAlertDay = 50;
  Init({item});
  Insert("Forty");
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(NotifyTest, UserEventsOfPagesAndTheKey) {
  Init({Item("format"), Item("unlock"), Item("wrongPassword"), Item("updateCertBegin"),
        Item("installCertBegin"), Item("updateCertEnd"), Item("installCertEnd")});
  struct Case {
    std::string name, object, shown;
  };
  const std::string careful = "请谨慎输入，多次错误将导致设备锁死";
  const Case cases[] = {
      {"format", "", "格式化完成|格式化成功"},
      {"unlock", R"({"pin":"12345678"})", "解锁完成|设备已解锁"},
      {"wrong-password", R"({"retryTimes":2})",
       "密码错误|您输入的密码错误，还剩余2次重试机会，" + careful},
      {"wrong-password", "not json", "密码错误|您输入的密码错误，还剩余0次重试机会，" + careful},
      {"wrong-password", "", "密码错误|您输入的密码错误，" + careful},
      {"update-cert-begin", "", "正在更新证书|在更新过程中请不要拔出设备，请稍候..."},
      {"install-cert-begin", "", "正在安装证书|在安装过程中请不要拔出设备，请稍候..."},
      {"update-cert-end", R"({"cn":"Alice","success":true,"date":"2027-01-01"})",
       "更新证书成功|证书: Alice, 有效期: 2027-01-01"},
      {"update-cert-end", R"({"success":false,"message":"服务器拒绝"})", "更新证书失败|服务器拒绝"},
      {"update-cert-end", "{", "更新证书|证书更新完成"},
      {"install-cert-end", R"({"cn":"Bob","success":true})", "安装证书成功|证书: Bob"},
      {"install-cert-end", R"({"success":false,"message":"空间不足"})", "安装证书失败|空间不足"},
      {"install-cert-end", "", "安装证书|证书安装完成"},
      {"lock", "APP1", ""},  // not enabled
      {"something-else", "", ""},
  };
  for (const auto& c : cases) {
    User(c.name, c.object);
    auto shown = Shown();
    EXPECT_EQ(shown,
              c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown})
        << c.name << " " << c.object;
  }
}

TEST_F(NotifyTest, WrongPinsOnTheKeyEndInALockedKey) {
  mid::testing::MakeKeyWithCerts("K", {"Alice"});
  auto lock = Item("lock", {"Test CA"});
  lock.actions = {{"https://unlock.example", "申请解锁"}};
  Init({Item("wrongPassword"), lock});
  auto app = OpenApp("K");
  ASSERT_NE(app, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(mid::Login(*app, "wrong-pin"));
  auto shown = Shown();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].substr(0, shown[0].find("，请")),
            "密码错误|您输入的密码错误，还剩余5次重试机会");
  EXPECT_EQ(shown[4].substr(0, shown[4].find("，请")),
            "密码错误|您输入的密码错误，还剩余1次重试机会");
  EXPECT_EQ(shown[5].substr(0, shown[5].find('|')), "设备锁死");
  EXPECT_EQ(last_.back().Actions.size(), 1u);
}

TEST_F(NotifyTest, ManagementFlowsOnArrivalAndAfterALogin) {
  MakeKey("Ours", {"Alice", "Bob"}, {});
  MakeKey("NoCert", {}, {});
  Init({Item("action", {"Test CA"}), Item("installSilent")});
  EXPECT_EQ(NotifyMessageConfig()->server, "https://manage.example");
  auto dev = Insert("Ours");
  Insert("NoCert");
  User("login", "", dev);
  User("login", "", nullptr);
  EXPECT_EQ(Shown(), std::vector<std::string>{});
  EXPECT_EQ(actions_->Take(),
            (std::vector<std::string>{"installSilent https://manage.example Alice Bob",
                                      "receive https://manage.example Alice Bob"}));

  Init({Item("action", {"Other CA"})});
  Insert("Ours");
  WaitNotifyTasks();
  EXPECT_EQ(actions_->Take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mw::ws::notify
