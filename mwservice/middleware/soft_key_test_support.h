#pragma once
// Test support: soft keys in the store of the test program, each with the application
// kAppName (user PIN kUserPin, 6 tries) and one SM2 signing certificate per container with
// the common names a test asks for, opened as key trees through the device code.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/env_test_support.h"
#include "mwservice/middleware/event.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/skf/skf_test_support.h"
#include "softskf/certgen/certgen.h"
#include "softskf/provision.h"

namespace mw::middleware::testing {

using namespace mw::middleware::skf::testing;  // NOLINT: the soft key's store, PINs and controls

inline const softskf::certgen::Ca& TestCa() {
  static const softskf::certgen::Ca* ca = [] {
    auto made = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Test CA"}});
    EXPECT_TRUE(made) << made.error();
    return new softskf::certgen::Ca(*made);
  }();
  return *ca;
}

// How MakeKey provisions a key: its application, the CA of its certificates (none: TestCa),
// their validity from now, and what GetPINInfo reports for the user PIN.
struct KeySpec {
  std::string appName = kAppName;
  const softskf::certgen::Ca* ca = nullptr;
  int64_t notAfterSeconds = 365 * 86400;
  bool defaultPin = false;
};

// A present key named name whose containers "C0", "C1", ... hold signing certificates
// with the common names cns.
inline void MakeKey(const std::string& name, const std::vector<std::string>& cns,
                    const KeySpec& key) {
  const std::string root = StoreRoot();
  ASSERT_EQ(softskf::InitDevice(root, name, name, "SN-" + name, softskf::Bytes(16, 7)), "");
  ASSERT_EQ(softskf::AddApp(root, name,
                            {.name = key.appName,
                             .adminPin = kAdminPin,
                             .userPin = kUserPin,
                             .defaultPin = key.defaultPin}),
            "");
  for (size_t i = 0; i < cns.size(); ++i) {
    const std::string container = "C" + std::to_string(i);
    ASSERT_EQ(softskf::AddContainer(root, name, key.appName, container), "");
    std::string publicPem;
    ASSERT_EQ(
        softskf::GenerateKeyPair(root, name, key.appName, container, "sm2", 256, true, &publicPem),
        "");
    softskf::certgen::CertSpec spec;
    spec.subject = {{"CN", cns[i]}};
    spec.publicPem = publicPem;
    spec.keyUsage = softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment;
    spec.notAfterSeconds = key.notAfterSeconds;
    auto cert = softskf::certgen::Issue(key.ca ? *key.ca : TestCa(), spec);
    ASSERT_TRUE(cert) << cert.error();
    ASSERT_EQ(softskf::ImportCert(root, name, key.appName, container, true, cert->der), "");
  }
}

// MakeKey with the application kAppName. defaultPin: what GetPINInfo reports for the user PIN.
inline void MakeKeyWithCerts(const std::string& name, const std::vector<std::string>& cns,
                             bool defaultPin = false) {
  MakeKey(name, cns, {.defaultPin = defaultPin});
}

// The soft key library as one driver, and keys of the store opened through it. Each test
// has an environment of its own: no password policy and empty hook slots.
class SoftKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStore();
    controls_.Reset();
    auto d = skf::SKFDriver::New("soft", "SoftKey", kSoftSkf, false);
    ASSERT_TRUE(d) << d.error();
    driver_ = *d;
  }
  void TearDown() override {
    for (auto& dev : devices_) dev->Close();
    devices_.clear();
    WaitEventTasks();
    ResetEventsForTesting();
    controls_.Get<decltype(SoftSKF_ClearFaults)>("SoftSKF_ClearFaults")();
    if (driver_) driver_->Unload();
  }

  DevicePtr Open(const std::string& name) {
    auto h = driver_->ConnectDev(name);
    EXPECT_TRUE(h) << h.error();
    if (!h) return nullptr;
    auto dev = Device::New(driver_, *h, name);
    dev->Reload();
    devices_.push_back(dev);
    return dev;
  }
  AppPtr OpenApp(const std::string& name) {
    auto dev = Open(name);
    if (!dev) return nullptr;
    auto app = dev->GetApp(kAppName);
    EXPECT_TRUE(app) << app.error();
    return app ? *app : nullptr;
  }

  FreshEnv env_;
  Controls controls_;
  DriverPtr driver_;
  std::vector<DevicePtr> devices_;
};

// Collects the user and data-change events fired while it lives.
class EventLog {
 public:
  EventLog() {
    for (EventType t : {EventUser, EventDataChange}) {
      OnEvent(t, std::nullopt, EventCallback(this, [this](EventType type, const EventData& d) {
                std::lock_guard lock(mu_);
                if (type == EventUser) {
                  auto& u = std::get<EventDataUser>(d);
                  lines_.push_back(u.Name + " " + u.Object);
                } else {
                  auto& c = std::get<EventDataDataChange>(d);
                  lines_.push_back("change " + std::to_string(c.ChangeType) + " " + c.Object);
                }
              }));
    }
  }
  ~EventLog() {
    for (EventType t : {EventUser, EventDataChange}) RemoveEvent(t, EventCallback(this, nullptr));
    WaitEventTasks();
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // The events since the last call, once the dispatcher has run them, sorted: the order
  // of firings from several threads is not fixed.
  std::vector<std::string> Take() {
    WaitEventTasks();
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    out.swap(lines_);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace mw::middleware::testing
