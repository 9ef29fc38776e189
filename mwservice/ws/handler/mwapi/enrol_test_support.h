#pragma once
// Test support of the enrolment methods (key pairs, requests, imports, data objects): one soft
// key "k1" with the applications the CA layouts use, a page over a real connection to the mw
// service, the scripted dialog, the key's journal, and OpenSSL's command line.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/ui/default_ui.h"
#include "mwservice/ws/handler/mwapi/events.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/p11/reset_select.h"
#include "softskf/provision.h"
#include "testing/scripteddialog/scripted_dialog.h"
#include "testing/support/shell.h"

namespace mw::ws::handler::mwapi::testing {

using namespace middleware::testing;
using Json = nlohmann::ordered_json;
using middleware::Bytes;

inline constexpr char kDeviceId[] = "KeyA-k1";
// The user PIN as a request member.
inline const std::string kPin = std::string(R"("password":")") + kUserPin + "\"";

// The compact text of a JSON value, as the service writes its replies.
inline std::string Str(const Json& j) { return j.dump(); }

inline std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
inline Bytes Unb64(const std::string& s) {
  auto d = common::Base64Decode(s);
  EXPECT_TRUE(d) << s;
  return d ? Bytes(d->begin(), d->end()) : Bytes{};
}

using mw::testing::support::Shell;

class EnrolTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    middleware::ui::InstallUi();
    AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
    p11::ClearResetSelectCertForTesting();
    p11::AddResetSelectCert([this] { ++resets_; });
  }
  void TearDown() override {
    page_.reset();
    p11::ClearResetSelectCertForTesting();
    ContentTest::TearDown();
  }

  // The key k1 with APP1 and its containers (MakeKey), and empty applications of these names
  // with the same PINs.
  static void MakeEnrolKey(const std::vector<ContainerSpec>& containers,
                           const std::vector<std::string>& apps = {"DEZU_ECC_APP"}) {
    MakeKey("na", "k1", containers);
    for (const auto& name : apps) {
      softskf::AppSpec app;
      app.name = name;
      app.adminPin = "87654321";
      app.userPin = kUserPin;
      ASSERT_EQ(softskf::AddApp(StoreOf("na"), "k1", app), "");
    }
  }
  // Loads the key and opens the page, which its first call lists for the event frames.
  void Start() {
    Load();
    EventManager::WaitDeviceDataChange();
    page_ = svc_.Connect();
    ASSERT_TRUE(page_);
    ASSERT_TRUE(page_->Call("GetDevices"));
    Journal("na");
  }
  std::string Raw(std::string_view method, std::string_view param) {
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::string();
  }
  Json Call(std::string_view method, std::string_view param) {
    std::string text = Raw(method, param);
    auto v = Json::parse(text, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << text;
    EXPECT_EQ(v.value("ret", -2), 0) << method << " " << text;
    return v;
  }
  // The data-change frames that came so far, as "changeType:object".
  std::vector<std::string> Changes() {
    std::vector<std::string> out;
    while (auto e = page_->NextEvent(std::chrono::milliseconds(300))) {
      if (e->name != "dataUpdate") continue;
      auto d = Json::parse(e->data);
      EXPECT_EQ(d["deviceId"], kDeviceId);
      out.push_back(std::to_string(d["changeType"].get<int>()) + ":" +
                    d["object"].get<std::string>());
    }
    return out;
  }
  // The SKF functions the key was called with since the last look, optionally only these.
  std::vector<std::string> Calls(const std::vector<std::string>& only = {}) {
    std::vector<std::string> out;
    std::string text = Journal("na");
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      std::string fn = line.substr(0, line.find(' '));
      if (only.empty() || std::find(only.begin(), only.end(), fn) != only.end()) {
        out.push_back(line);
      }
      at = end + 1;
    }
    return out;
  }
  middleware::ContainerPtr ContainerAt(const std::string& app, const std::string& container) {
    for (auto& d : middleware::GetDevices()) {
      auto a = d->GetApp(app);
      if (!a) continue;
      auto c = (*a)->GetContainer(container);
      if (c) return *c;
    }
    return nullptr;
  }
  // The certificate a slot of a container holds on the key, empty when none.
  Bytes SlotCert(const std::string& app, const std::string& container, bool sign) {
    auto c = ContainerAt(app, container);
    if (!c) return {};
    auto der = c->GetDevice()->Driver()->ExportCertificate(c->HContainer(), sign);
    return der ? *der : Bytes{};
  }

  mw::testing::scripteddialog::ScopedDialog dialog_;
  mw::ws::handler::mwapi::testing::MwTestService svc_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
  std::atomic<int> resets_{0};
};

}  // namespace mw::ws::handler::mwapi::testing
