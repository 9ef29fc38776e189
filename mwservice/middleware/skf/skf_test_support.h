#pragma once
// Test support: the soft key library loaded by path, its test controls, a store folder of
// its own per test program, and the lines the logger writes.

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mwservice/common/log.h"
#include "softskf/softskf_control.h"
#include "softskf/store.h"
#include "testing/support/log_capture.h"
#include "testing/support/temp_dirs.h"

namespace mw::middleware::skf::testing {

inline const char* kSoftSkf = SOFTSKF_LIB;
inline const char* kSoftSkfNoVendor = SOFTSKF_NOVENDOR_LIB;
inline const char* kSoftSkfNoWait = SOFTSKF_NOWAIT_LIB;

inline constexpr char kUserPin[] = "12345678";
inline constexpr char kAdminPin[] = "87654321";
inline constexpr char kAppName[] = "APP1";

// The soft key's test controls, resolved from the library as the SKF functions are.
struct Controls {
  void* lib = nullptr;
  template <class F>
  F* Get(const char* name) {
    return reinterpret_cast<F*>(dlsym(lib, name));
  }
  explicit Controls(const char* path = kSoftSkf);
  void Open(const char* path) {
    lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
  }
  ~Controls() {
    if (lib) dlclose(lib);
  }
  ULONG Plug(const std::string& n) {
    return Get<decltype(SoftSKF_Plug)>("SoftSKF_Plug")(n.c_str());
  }
  ULONG Unplug(const std::string& n) {
    return Get<decltype(SoftSKF_Unplug)>("SoftSKF_Unplug")(n.c_str());
  }
  ULONG Fault(const char* fn, ULONG count, ULONG code, ULONG delayMs = 0) {
    return Get<decltype(SoftSKF_SetFault)>("SoftSKF_SetFault")(fn, count, code, delayMs);
  }
  ULONG Canned(const char* fn, const std::vector<uint8_t>& data, ULONG flags = 0) {
    return Get<decltype(SoftSKF_SetCannedOutput)>("SoftSKF_SetCannedOutput")(
        fn, data.data(), ULONG(data.size()), flags);
  }
  ULONG Reset() { return Get<decltype(SoftSKF_Reset)>("SoftSKF_Reset")(); }
  ULONG ClearJournal() { return Get<decltype(SoftSKF_ClearJournal)>("SoftSKF_ClearJournal")(); }
  std::vector<std::string> Journal() {
    auto get = Get<decltype(SoftSKF_GetJournal)>("SoftSKF_GetJournal");
    ULONG size = 0;
    get(nullptr, &size);
    std::string text(size, '\0');
    get(text.data(), &size);
    text.resize(std::min<size_t>(size, text.size()));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      while (!l.empty() && l.back() == '\0') l.pop_back();
      if (!l.empty()) lines.push_back(l);
    }
    return lines;
  }
  // The journal lines of one function.
  std::vector<std::string> Calls(const std::string& fn) {
    std::vector<std::string> out;
    for (auto& l : Journal()) {
      if (l == fn || l.rfind(fn + " ", 0) == 0) out.push_back(l);
    }
    return out;
  }
};

// One store folder per test program (the soft key reads its root once per process);
// each test starts with no device in it.
inline std::string StoreRoot() {
  static const std::string root = [] {
    std::string dir = mw::testing::support::MakeTempDir(
        std::filesystem::temp_directory_path().string(), "/mw_skf_");
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/softskf");
    return dir + "/softskf";
  }();
  return root;
}

// Set before main: the soft key reads its root when it is loaded, and no test may reach
// the user's own store. The soft key's libraries then stay mapped for the whole program
// (its never-freed singletons would look leaked once an unload unmapped them); the
// loader's own dlopen and dlclose still run as in the service.
inline const bool kStoreRootSet = [] {
  StoreRoot();
  for (const char* lib : {kSoftSkf, kSoftSkfNoVendor, kSoftSkfNoWait}) {
    dlopen(lib, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }
  return true;
}();

inline void ClearStore() {
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(StoreRoot(), ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

// A present key with one application whose user PIN is kUserPin, holding the file
// "readme" ("hello", readable by anyone).
inline void MakeKey(const std::string& name) {
  softskf::DeviceData d;
  d.label = name;
  d.serial = "SN-" + name;
  softskf::AppEntry app;
  app.name = kAppName;
  app.adminPin = softskf::MakePin(kAdminPin, 10);
  app.userPin = softskf::MakePin(kUserPin, 6);
  softskf::FileEntry f;
  f.name = "readme";
  f.readRights = SECURE_ANYONE_ACCOUNT;
  f.writeRights = SECURE_USER_ACCOUNT;
  f.data = {'h', 'e', 'l', 'l', 'o'};
  app.files.push_back(f);
  d.apps.push_back(app);
  ASSERT_TRUE(softskf::CreateDevice(StoreRoot(), name, d));
}

inline Controls::Controls(const char* path) {
  StoreRoot();
  Open(path);
}

// The process log of one test, with its lines picked by content.
class LogCapture : public mw::testing::support::LogCapture {
 public:
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Text());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Lines holding the text.
  std::vector<std::string> With(const std::string& s) const {
    std::vector<std::string> out;
    for (auto& l : Lines()) {
      if (l.find(s) != std::string::npos) out.push_back(l);
    }
    return out;
  }
};

}  // namespace mw::middleware::skf::testing
