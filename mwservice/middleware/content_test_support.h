#pragma once
// Test support of the key content operations: soft keys that accept the service's device
// authentication, logins through the SKF call, and a recorder of data-change and user events.

#include <algorithm>
#include <compare>
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/middleware/device_admin.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/skf/sm2_fixture.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/middleware/tree_test_support.h"

namespace mw::middleware::testing {

struct Seen {
  EventType type = 0;
  int change = 0;    // data changes
  std::string name;  // user events
  std::string object;
  auto operator<=>(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.type << "," << s.change << "," << s.name << "," << s.object << "}";
}

inline crypto::Sm2Point PointOf(const skf::EccPublicKey& k) {
  crypto::Sm2Point p;
  Bytes blob = k.GetBytes();
  std::copy(blob.begin() + 36, blob.begin() + 68, p.x.begin());
  std::copy(blob.begin() + 100, blob.begin() + 132, p.y.begin());
  return p;
}

// An SM2 key pair enveloped for a container: the scalar under SM4-ECB with a fresh key, the
// key SM2-encrypted to the container's signing key.
inline skf::EnvelopedKey Envelope(const skf::testing::Sm2Key& pair,
                                  const skf::EccPublicKey& signPub) {
  const Bytes symKey(16, 0x3c);
  auto enc = SymEncypt(kAlgSm4Ecb, symKey, {}, pair.Private());
  EXPECT_TRUE(enc);
  skf::EnvelopedKey env;
  env.Version = 1;
  env.SymmAlgID = SGD_SM4_ECB;
  env.Bits = 256;
  env.EncryptedPriKey = Bytes(32, 0);
  env.EncryptedPriKey.insert(env.EncryptedPriKey.end(), enc->begin(), enc->end());
  Bytes pub = pair.Public();
  env.PubKey = {256, Bytes(pub.begin() + 1, pub.begin() + 33), Bytes(pub.begin() + 33, pub.end())};
  auto wrapped = crypto::Sm2Encrypt(PointOf(signPub), symKey);
  EXPECT_TRUE(wrapped);
  env.ECCCipherBlob = skf::ParseEccCipherText(*wrapped).value();
  return env;
}

class ContentTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    for (EventType t : {EventDataChange, EventUser}) {
      OnEvent(t, std::nullopt, EventCallback(this, [this](EventType type, const EventData& d) {
                std::lock_guard lock(mu_);
                if (auto* c = std::get_if<EventDataDataChange>(&d)) {
                  seen_.push_back({type, c->ChangeType, "", c->Object});
                } else if (auto* u = std::get_if<EventDataUser>(&d)) {
                  seen_.push_back({type, 0, u->Name, u->Object});
                }
              }));
    }
  }

  // A key in skf/<folder> whose device-authentication key is the one the service derives.
  static void KeyWith(const std::string& folder, const std::string& dev,
                      const std::vector<ContainerSpec>& containers) {
    AddSoftDriver(folder, "SoftKey-" + folder, "soft-" + folder);
    auto k = DeriveDevAuthKey("SN-" + dev);
    MakeKey(folder, dev, containers, Bytes(k.begin(), k.end()));
  }
  // Loads the drivers and gives the device of that name.
  DevicePtr Find(const std::string& dev) {
    for (auto& d : GetDevices()) {
      if (d->SkfDevName() == dev) return d;
    }
    ADD_FAILURE() << "no device " << dev;
    return nullptr;
  }
  static AppPtr LoggedIn(const DevicePtr& d) {
    auto app = d->GetApp(kAppName);
    EXPECT_TRUE(app);
    if (!app) return nullptr;
    EXPECT_TRUE((*app)->GetDevice()->Driver()->VerifyPIN((*app)->HApp(), USER_TYPE, kUserPin).Err);
    return *app;
  }
  static ContainerPtr ContainerOf(const AppPtr& app, const std::string& name) {
    auto c = app->GetContainer(name);
    EXPECT_TRUE(c) << name;
    return c ? *c : nullptr;
  }
  // The events fired so far, once the dispatcher has run them, sorted (keys fire from
  // threads of their own); the record starts again.
  std::vector<Seen> Events() {
    WaitEventTasks();
    std::lock_guard lock(mu_);
    auto out = std::exchange(seen_, {});
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Journal(const std::string& folder) {
    auto get = Control<decltype(SoftSKF_GetJournal)>(folder, "SoftSKF_GetJournal");
    ULONG size = 0;
    get(nullptr, &size);
    std::string text(size, '\0');
    get(text.data(), &size);
    text.resize(size > 0 ? size - 1 : 0);
    Control<decltype(SoftSKF_ClearJournal)>(folder, "SoftSKF_ClearJournal")();
    return text;
  }

  std::mutex mu_;
  std::vector<Seen> seen_;
};

// One key "k1" with an SM2 container "sm2" and an RSA container "rsa", logged in, with no
// event or journal line left from the set-up.
class OneKeyTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    KeyWith("a", "k1", {Sm2("sm2"), ContainerSpec("rsa", softskf::certgen::KeyType::RSA)});
    Load();
    device_ = Find("k1");
    ASSERT_TRUE(device_);
    app_ = LoggedIn(device_);
    Events();
    Journal("a");
  }
  DevicePtr device_;
  AppPtr app_;
};

inline std::vector<Seen> Sorted(std::vector<Seen> v) {
  std::sort(v.begin(), v.end());
  return v;
}
inline Seen Change(int type, std::string object) { return {EventDataChange, type, "", object}; }
inline Seen User(std::string name, std::string object) {
  return {EventUser, 0, std::move(name), std::move(object)};
}

}  // namespace mw::middleware::testing
