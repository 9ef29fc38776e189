#pragma once
// Test support of the key middleware: a temporary tree with the executable's folder and its
// "skf" folder, copies of the soft key in its sub-folders (each with a store of its own), keys
// with certificates issued by a test CA, and a fixture that starts every test unloaded.

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/driver.h"
#include "mwservice/middleware/env_test_support.h"
#include "mwservice/middleware/event.h"
#include "platform/executable.h"
#include "platform/registry.h"
#include "softskf/certgen/certgen.h"
#include "softskf/provision.h"
#include "softskf/softskf_control.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/temp_dirs.h"

namespace mw::middleware::testing {

namespace fs = std::filesystem;

inline constexpr char kUserPin[] = "12345678";
inline constexpr char kAppName[] = "APP1";

inline const std::string& Root() {
  static const std::string root = [] {
    std::string dir =
        mw::testing::support::MakeTempDir(fs::temp_directory_path().string(), "/mw_tree_");
    fs::create_directories(dir + "/bin/skf");
    return dir;
  }();
  return root;
}

inline std::string SkfDir() { return Root() + "/bin/skf"; }
inline std::string FolderOf(const std::string& f) { return SkfDir() + "/" + f; }
inline std::string StoreOf(const std::string& f) { return FolderOf(f) + "/store"; }
inline std::string LibOf(const std::string& f) { return FolderOf(f) + "/libsoftskf.so"; }

inline void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The test controls of one soft key copy.
template <class F>
F* Control(const std::string& folder, const char* name) {
  void* lib = dlopen(LibOf(folder).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  EXPECT_NE(lib, nullptr) << folder;
  if (!lib) return nullptr;
  auto* f = reinterpret_cast<F*>(dlsym(lib, name));
  dlclose(lib);
  return f;
}
inline void SetFault(const std::string& folder, const char* fn, ULONG count, ULONG code,
                     ULONG delayMs = 0) {
  Control<decltype(SoftSKF_SetFault)>(folder, "SoftSKF_SetFault")(fn, count, code, delayMs);
}
// The key dev of the folder's copy drops its logins by itself, as some keys do.
inline void ForgetLogins(const std::string& folder, const std::string& dev) {
  EXPECT_EQ(Control<decltype(SoftSKF_ForgetLogins)>(folder, "SoftSKF_ForgetLogins")(dev.c_str()),
            SAR_OK);
}

// A copy of the soft key in skf/<folder> with its own store, and the folder's skf.json.
// The copy stays mapped for the whole program (its singletons are never freed), so state
// that must not leak into the next test is reset by the fixture.
// noWait: the build without the device-event wait, for tests that must see no key events.
inline void AddSoftLib(const std::string& folder, bool noWait = false) {
  fs::create_directories(StoreOf(folder));
  if (!fs::exists(LibOf(folder))) {
    fs::copy_file(noWait ? SOFTSKF_NOWAIT_LIB : SOFTSKF_LIB, LibOf(folder));
    WriteText(FolderOf(folder) + "/softskf.conf", "store = store\n");
    EXPECT_NE(dlopen(LibOf(folder).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), nullptr);
  }
}

inline void AddSoftDriver(const std::string& folder, const std::string& deviceName,
                          const std::string& driverName, const std::string& path = "libsoftskf.so",
                          bool noWait = false) {
  AddSoftLib(folder, noWait);
  WriteText(FolderOf(folder) + "/skf.json", "{\"path\":\"" + path + "\",\"deviceName\":\"" +
                                                deviceName + "\",\"name\":\"" + driverName +
                                                "\",\"debug\":false}");
}

// What a container holds. A key usage of none leaves that slot empty.
struct ContainerSpec {
  explicit ContainerSpec(std::string n,
                         softskf::certgen::KeyType t = softskf::certgen::KeyType::SM2)
      : name(std::move(n)), type(t) {}
  std::string name;
  softskf::certgen::KeyType type = softskf::certgen::KeyType::SM2;
  std::optional<uint32_t> signUsage =
      softskf::certgen::kDigitalSignature | softskf::certgen::kContentCommitment;
  std::optional<uint32_t> encUsage =
      softskf::certgen::kKeyEncipherment | softskf::certgen::kDataEncipherment;
  bool sameCertInBoth = false;  // the signing certificate exported from both slots
  std::string cn;               // both certificates' common name; empty: CnOf
  std::string serialHex;        // of the signing certificate; empty: random
  softskf::certgen::Sm2KeyAlg sm2KeyAlg =
      softskf::certgen::Sm2KeyAlg::EcPublicKey;  // of both certificates
};

inline const softskf::certgen::Ca& TestCa(softskf::certgen::KeyType type) {
  static std::map<softskf::certgen::KeyType, softskf::certgen::Ca> cas;
  auto it = cas.find(type);
  if (it == cas.end()) {
    auto ca = softskf::certgen::MakeCa(type, {{"CN", "Tree Test CA"}});
    EXPECT_TRUE(ca) << ca.error();
    it = cas.emplace(type, *ca).first;
  }
  return it->second;
}

// The common name of a certificate made by MakeKey: "<device>/<container>/<sign|enc>".
inline std::string CnOf(const std::string& dev, const std::string& container, bool sign) {
  return dev + "/" + container + (sign ? "/sign" : "/enc");
}

// A present key in the folder's store with one application (user PIN kUserPin) and the
// containers, each slot with a key pair and a certificate issued to it. Its serial number
// is "SN-<dev>".
inline void BuildKeyIn(const std::string& root, const std::string& dev,
                       const std::vector<ContainerSpec>& containers,
                       const Bytes& devAuthKey = Bytes(16, 7)) {
  ASSERT_EQ(softskf::InitDevice(root, dev, "label-" + dev, "SN-" + dev, devAuthKey), "");
  softskf::AppSpec app;
  app.name = kAppName;
  app.adminPin = "87654321";
  app.userPin = kUserPin;
  ASSERT_EQ(softskf::AddApp(root, dev, app), "");
  for (const auto& c : containers) {
    ASSERT_EQ(softskf::AddContainer(root, dev, kAppName, c.name), "");
    Bytes signDer;
    for (bool sign : {true, false}) {
      auto usage = sign ? c.signUsage : c.encUsage;
      if (!usage) continue;
      std::string pem;
      const char* type = c.type == softskf::certgen::KeyType::SM2 ? "sm2" : "rsa";
      ASSERT_EQ(softskf::GenerateKeyPair(root, dev, kAppName, c.name, type,
                                         c.type == softskf::certgen::KeyType::SM2 ? 256 : 1024,
                                         sign, &pem),
                "");
      softskf::certgen::CertSpec spec;
      spec.subject = {{"CN", c.cn.empty() ? CnOf(dev, c.name, sign) : c.cn}};
      if (sign) spec.serialHex = c.serialHex;
      spec.publicPem = pem;
      spec.keyUsage = *usage;
      spec.sm2KeyAlg = c.sm2KeyAlg;
      auto cert = softskf::certgen::Issue(TestCa(c.type), spec);
      ASSERT_TRUE(cert) << cert.error();
      Bytes der = (!sign && c.sameCertInBoth) ? signDer : cert->der;
      if (sign) signDer = der;
      ASSERT_EQ(softskf::ImportCert(root, dev, kAppName, c.name, sign, der), "");
    }
  }
}

// The key is built in a staging store and moved into place in one rename, so a watching
// driver never sees it arrive half-written.
inline void MakeKey(const std::string& folder, const std::string& dev,
                    const std::vector<ContainerSpec>& containers,
                    const Bytes& devAuthKey = Bytes(16, 7)) {
  const std::string staging = FolderOf(folder) + "/staging";
  BuildKeyIn(staging, dev, containers, devAuthKey);
  fs::create_directories(StoreOf(folder));
  std::error_code ec;
  fs::rename(staging + "/" + dev, StoreOf(folder) + "/" + dev, ec);
  ASSERT_FALSE(ec) << ec.message();
}

inline ContainerSpec Sm2(const std::string& name) { return ContainerSpec(name); }

// The container name of a certificate, or "(unplugged)" once its key has gone: a key pulled
// while a list is read leaves certificates whose container no longer exists.
inline std::string ContainerNameOf(const CertPtr& cert) {
  auto container = cert->GetContainer();
  return container ? container->ContainerName() : "(unplugged)";
}

// Every test starts with no driver loaded, no skf.json, empty stores, an empty registry,
// an environment of its own and short pauses; its log goes to a file of its own.
class TreeTest : public ::testing::Test {
 protected:
  FreshEnv env_;

  void SetUp() override {
    platform::SetExecutablePathForTesting(Root() + "/bin/mwservice");
    platform::registry::SetHiveFolder(platform::registry::Hive::CurrentUser, Root() + "/reg");
    Clean();
    Timings() = DriverTimings{};
    Timings().connectRetryPause = std::chrono::milliseconds(5);
    log_.emplace();
  }
  void TearDown() override {
    UnloadAllDriver();
    WaitEventTasks();
    Clean();
    log_.reset();
    platform::SetExecutablePathForTesting("");
  }
  void Clean() {
    UnloadAllDriver();
    ResetDriversForTesting();
    ResetEventsForTesting();
    std::error_code ec;
    fs::remove_all(Root() + "/reg", ec);
    for (auto& e : fs::directory_iterator(SkfDir(), ec)) {
      fs::remove(e.path() / "skf.json", ec);
      if (fs::exists(e.path() / "libsoftskf.so")) {
        for (auto& s : fs::directory_iterator(e.path() / "store", ec)) fs::remove_all(s, ec);
      } else {
        fs::remove_all(e.path(), ec);
      }
    }
  }
  // Waits until the condition holds (events arrive on the dispatcher).
  template <class F>
  static bool Eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return mw::testing::support::Eventually(cond, limit);
  }
  // The soft keys take the devices present now as known (no arrival events for them), then
  // the drivers load and the device list is built.
  void Load() {
    SettleSoftKeys();
    LoadAllDriverParallel();
  }
  void SettleSoftKeys() {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(SkfDir(), ec)) {
      std::string f = e.path().filename().string();
      if (fs::exists(LibOf(f))) Control<decltype(SoftSKF_Reset)>(f, "SoftSKF_Reset")();
    }
  }
  std::string LogText() { return log_->Text(); }
  std::optional<mw::testing::support::LogCapture> log_;
};

}  // namespace mw::middleware::testing
