#pragma once
// The surroundings of the module's tests: a home of its own (data, state, registry), the
// module loaded with dlopen as an outside program loads it, and the command-line prefix that
// runs an outside client (pkcs11-tool, PyKCS11, p11-kit) on the same home with the sanitizer
// runtime the module was built with.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "p11-module/front/settings.h"
#include "p11-module/front/vendor.h"
#include "p11-module/store/device_files_test_support.h"
#include "testing/support/shell.h"
#include "testing/support/test_env.h"

namespace p11::tests {

inline const store::test::Mask kMask = [] {
  store::test::Mask m;
  std::copy(front::kDefaultDeviceKeyMask.begin(), front::kDefaultDeviceKeyMask.end(), m.begin());
  return m;
}();

// Names of devices in byte order.
inline std::string DeviceName(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", 0x10000000 + i, i);
  return buf;
}

class ModuleHome {
 public:
  ModuleHome()
      : root_(mw::testing::support::MakeTestDir("p11home")),
        env_{{"HOME", root_ + "/home"},
             {"XDG_DATA_HOME", root_ + "/data"},
             {"XDG_STATE_HOME", root_ + "/state"},
             {"XDG_CONFIG_HOME", root_ + "/config"},
             {"MW_REGISTRY_ROOT", root_ + "/registry"}} {
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/data");
    for (auto& [k, v] : env_)
      scoped_.emplace_back(std::make_unique<mw::testing::support::ScopedEnv>(k.c_str(), v));
  }
  const std::string& root() const { return root_; }
  std::string store() const { return root_ + "/data/ZavroCertStore"; }
  std::string logFile() const { return root_ + "/state/zavro/ZavroRI2V11.log"; }
  std::string Log() const {
    std::ifstream f(logFile());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // A device with key material: files of the key store's and certificate's names, which
  // keep it through C_Initialize's removal of empty devices.
  void AddDevice(int i, const store::test::RecordSpec& spec = {}) {
    ASSERT_TRUE(WriteDevice(store(), DeviceName(i), kMask, spec));
    const std::string cert = store() + "/" + DeviceName(i) + "/Certificate";
    std::filesystem::create_directories(cert);
    store::test::WriteBytes(cert + "/sign.pfx", {0x30});
    store::test::WriteBytes(cert + "/sign.cer", {0x30});
  }
  // Gives device i a key store under its user PIN and a signing certificate, as the key
  // imports leave them.
  void GiveKeyStore(int i, const std::string& pin = "640917") {
    const std::string cert = store() + "/" + DeviceName(i) + "/Certificate";
    std::filesystem::create_directories(cert);
    ASSERT_TRUE(store::test::MakeKeyStore(cert, "sign.pfx", pin,
                                          "-keysig -keypbe PBE-SHA1-3DES -macalg sha1 -iter 2048"));
    std::filesystem::copy_file(cert + "/cert.der", cert + "/sign.cer",
                               std::filesystem::copy_options::overwrite_existing);
  }
  uint32_t DiskTries(int i) const {
    return store::test::TriesOf(store::test::ReadDevicePlain(store(), DeviceName(i), kMask));
  }

  // "VAR=value ..." for a client on this home, with the sanitizer runtime first.
  std::string ClientEnv() const {
    std::string s;
    for (auto& [k, v] : env_) s += k + "='" + v + "' ";
    return s + ClientRuntime();
  }
  static std::string ClientRuntime() {
    std::string runtime = P11_CLIENT_RUNTIME;
    if (runtime.empty()) return "";
    // libstdc++ too, so that the runtime finds the exceptions of C++ libraries that a client
    // without it loads later (PyKCS11's).
    return "LD_PRELOAD='" + runtime +
           " libstdc++.so.6' LSAN_OPTIONS='suppressions=" P11_CLIENT_LSAN
           "' ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 ";
  }

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::unique_ptr<mw::testing::support::ScopedEnv>> scoped_;
};

// The module loaded into this process, as a client loads it.
class LoadedModule {
 public:
  explicit LoadedModule(const char* path = P11_MODULE) {
    handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << ::dlerror();
    if (!handle_) return;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle_, "C_GetFunctionList"));
    EXPECT_NE(get, nullptr);
    if (get) {
      EXPECT_EQ(get(&f_), CKR_OK);
    }
  }
  ~LoadedModule() {
    if (f_) f_->C_Finalize(nullptr);
    if (handle_) ::dlclose(handle_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  CK_FUNCTION_LIST* operator->() const { return f_; }
  const zavro_function_list* all() const {
    return reinterpret_cast<const zavro_function_list*>(f_);
  }
  void* handle() const { return handle_; }

  // The ids of the slots with a token.
  std::vector<CK_SLOT_ID> Slots(bool present = true) const {
    CK_ULONG n = 0;
    EXPECT_EQ(f_->C_GetSlotList(present, nullptr, &n), CKR_OK);
    std::vector<CK_SLOT_ID> ids(n);
    EXPECT_EQ(f_->C_GetSlotList(present, ids.data(), &n), CKR_OK);
    ids.resize(n);
    return ids;
  }
  CK_SESSION_HANDLE Open(CK_SLOT_ID slot) const {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_OK);
    return h;
  }
  CK_RV Login(CK_SESSION_HANDLE s, const std::string& pin, CK_USER_TYPE user = CKU_USER) const {
    return f_->C_Login(s, user, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                       pin.size());
  }
  CK_STATE State(CK_SESSION_HANDLE s) const {
    CK_SESSION_INFO info{};
    EXPECT_EQ(f_->C_GetSessionInfo(s, &info), CKR_OK);
    return info.state;
  }

 private:
  void* handle_ = nullptr;
  CK_FUNCTION_LIST* f_ = nullptr;
};

inline std::string Text(const CK_UTF8CHAR* field, size_t n) {
  return std::string(reinterpret_cast<const char*>(field), n);
}
inline std::string Padded(const std::string& s, size_t n) {
  return s + std::string(n - s.size(), ' ');
}

}  // namespace p11::tests
