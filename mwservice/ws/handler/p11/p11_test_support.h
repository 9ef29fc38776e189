#pragma once
// For tests of the p11 set: the real p11 service loop on an ephemeral loopback port with the
// set entered, the p11 set's own state started fresh for each test, and soft keys with the
// application DEZU_ECC_APP made, plugged and unplugged by the soft key's admin tool while the
// service runs. Choosers and PIN dialogs answer through the scripted dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/device_admin.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mwapi/events.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/p11/methods.h"
#include "mwservice/ws/handler/p11/reset_select.h"
#include "mwservice/ws/handler/p11/selections.h"
#include "mwservice/ws/handler/p11/sessions.h"
#include "softskf/crypto.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/shell.h"

namespace mw::ws::handler::p11::testing {

inline constexpr char kP11App[] = "DEZU_ECC_APP";
// The log lines of the set's device-event callback (the mw set's carry its record instead).
inline constexpr char kP11InsertLine[] = "eventType:1(设备插入),data:{Key";
inline constexpr char kP11RemoveLine[] = "eventType:2(设备拔出),data:{Key";

// The p11 set entered once into the process's p11 table.
inline void EnterP11Set() {
  static const bool entered = [] {
    auto st = RegisterMethods(Tables().p11);
    EXPECT_TRUE(st) << st.error().message;
    return true;
  }();
  (void)entered;
}

// The p11 service loop (the kit's test service on the p11 id) and its pages.
class P11TestService {
 public:
  explicit P11TestService(std::shared_ptr<Environment> env = handler::mwapi::NewEnvironment())
      : service_((EnterP11Set(), service::ServiceId::P11), std::move(env)) {}

  handler::Environment& Env() { return service_.Env(); }
  std::unique_ptr<mw::testing::wsclient::MwPage> Connect() { return service_.Connect(); }

 private:
  mw::ws::handler::mwapi::testing::MwTestService service_;
};

// One container of a key made by the admin tool: a sign certificate with the common name
// and serial (hexadecimal; empty: a random one), and an encryption certificate when encCn is
// given; both on keys of keyType ("sm2", or "rsa" of 2048 bits).
struct P11Container {
  std::string name;
  std::string signCn;
  std::string signSerial = "";
  std::string encCn = "";
  std::string keyType = "sm2";
};

class P11KeyTest : public middleware::testing::ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    middleware::ui::InstallUi();
    ClearKeptSelectionsForTesting();
    // The resets are those of this set alone, entered as start-up enters them.
    ClearResetSelectCertForTesting();
    HandlerMap scratch;
    ASSERT_TRUE(RegisterMethods(scratch));
    EventManager::Start();
  }
  void TearDown() override {
    middleware::WaitEventTasks();
    EventManager::Stop();
    ClearKeptSelectionsForTesting();
    ClearResetSelectCertForTesting();
    ContentTest::TearDown();
  }

  // softskf-admin on the store of the folder's soft key copy; a failure fails the test.
  static void Admin(const std::string& folder, const std::string& args) {
    auto [status, out] =
        mw::testing::support::Shell(std::string(SOFTSKF_ADMIN) + " --store '" +
                                    middleware::testing::StoreOf(folder) + "' " + args);
    ASSERT_EQ(status, 0) << args << ": " << out;
  }
  static const std::string& CaDir() {
    static const std::string dir = [] {
      std::string d = middleware::testing::Root() + "/p11ca";
      auto [status, out] = mw::testing::support::Shell(std::string(SOFTSKF_ADMIN) + " make-ca '" +
                                                       d + "' --subject 'CN=P11 Test CA,C=CN'");
      EXPECT_EQ(status, 0) << out;
      return d;
    }();
    return dir;
  }
  // A driver in skf/<folder> whose devices are named deviceName, and a key dev with serial
  // "SN-<dev>" in its store, with DEZU_ECC_APP (user PIN kUserPin) and the containers. The
  // key accepts the service's device authentication. Made before the drivers load: one to be
  // inserted later is unplugged at once.
  void MakeP11Key(const std::string& folder, const std::string& deviceName, const std::string& dev,
                  const std::vector<P11Container>& containers, bool plugged = true) {
    middleware::testing::AddSoftDriver(folder, deviceName, "soft-" + folder);
    const std::string sn = "SN-" + dev;
    const auto key = middleware::DeriveDevAuthKey(sn);
    const std::string authKey = softskf::Hex(softskf::Bytes(key.begin(), key.end()));
    Admin(folder, "init " + dev + " --serial " + sn + " --auth-key " + authKey);
    Admin(folder, "add-app " + dev + " " + kP11App + " --admin-pin 87654321 --user-pin " +
                      middleware::testing::kUserPin);
    for (const auto& c : containers) {
      const std::string at = dev + " " + kP11App + " " + c.name;
      Admin(folder, "add-container " + at);
      const std::string type = " --type " + c.keyType;
      Admin(folder, "gen-key " + at + type);
      Admin(folder, "issue-cert " + at + " --ca '" + CaDir() + "' --subject 'CN=" + c.signCn + "'" +
                        (c.signSerial.empty() ? "" : " --serial " + c.signSerial));
      if (c.encCn.empty()) continue;
      Admin(folder, "gen-key " + at + type + " --enc");
      Admin(folder,
            "issue-cert " + at + " --enc --ca '" + CaDir() + "' --subject 'CN=" + c.encCn + "'");
    }
    if (!plugged) Admin(folder, "unplug " + dev);
  }
  static void Plug(const std::string& folder, const std::string& dev) {
    Admin(folder, "plug " + dev);
  }
  static void Unplug(const std::string& folder, const std::string& dev) {
    Admin(folder, "unplug " + dev);
  }
  // Until the set has seen this many insertions and removals in all (its log lines tell),
  // and the repairs they started have run. Waiting on the events, not on the device list:
  // a look at an empty list would build it anew and race with the arrival.
  bool SawKeyEvents(size_t inserts, size_t removals) {
    bool seen = Eventually([&] {
      return LogLines(kP11InsertLine) == inserts && LogLines(kP11RemoveLine) == removals;
    });
    middleware::WaitEventTasks();
    WaitCleanCertCache();
    return seen;
  }

  // A call's context on an environment of its own, as the service loop makes it.
  RequestContext& Ctx() {
    if (!ctx_.env) ctx_.env = handler::mwapi::NewEnvironment();
    return ctx_;
  }
  static std::string Cn(const middleware::CertPtr& cert) {
    return cert ? cert->GetSubjectItem(0).value_or("") : "(none)";
  }
  // Lines of the log of this test that hold the text.
  size_t LogLines(const std::string& text) {
    size_t n = 0;
    const std::string log = LogText();
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  mw::testing::scripteddialog::ScopedDialog dialog_;
  RequestContext ctx_;
};

}  // namespace mw::ws::handler::p11::testing
