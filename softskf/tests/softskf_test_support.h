// The soft key as the service meets it: a copy of the library in a folder of its own, with
// "softskf.conf" beside it, loaded with dlopen and called through dlsym.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/skf/skf_api.h"
#include "softskf/provision.h"
#include "softskf/softskf_control.h"

namespace softskf::tests {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "softskf-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Lib {
 public:
  Lib(const std::string& built, const std::string& dir, const std::string& store) {
    std::filesystem::create_directories(dir);
    path_ = dir + "/libsoftskf.so";
    std::filesystem::copy_file(built, path_, std::filesystem::copy_options::overwrite_existing);
    FILE* f = std::fopen((dir + "/softskf.conf").c_str(), "w");
    std::fprintf(f, "# test store\nstore = %s\n", store.c_str());
    std::fclose(f);
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~Lib() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  Lib(const Lib&) = delete;
  Lib& operator=(const Lib&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  void* Raw(const char* name) const { return ::dlsym(handle_, name); }
  template <typename F>
  F* Fn(const char* name) const {
    auto* f = reinterpret_cast<F*>(Raw(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

 private:
  std::string path_;
  void* handle_ = nullptr;
};

// A typed export of the library `lib` (an expression), by its C name.
#define SKF(lib, name) (lib).Fn<decltype(name)>(#name)

inline constexpr char kUserPin[] = "12345678";
inline constexpr char kAdminPin[] = "87654321";
inline const Bytes kAuthKey = {'1', '2', '3', '4', '5', '6', '7', '8',
                               '1', '2', '3', '4', '5', '6', '7', '8'};

// A store with one key "KEY1" holding application "APP1" (user PIN retry 6, admin retry 10).
class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/store";
    ASSERT_EQ(InitDevice(root_, "KEY1", "Key one", "SN0001", kAuthKey), "");
    AppSpec app{"APP1", kAdminPin, 10, kUserPin, 6, 0xFF, true};
    ASSERT_EQ(AddApp(root_, "KEY1", app), "");
    lib_ = std::make_unique<Lib>(SOFTSKF_LIB, dir_.path() + "/lib", root_);
    ASSERT_TRUE(lib_->loaded()) << ::dlerror();
  }

  DEVHANDLE Connect(const char* name = "KEY1") {
    DEVHANDLE h = nullptr;
    EXPECT_EQ(SKF(*lib_, SKF_ConnectDev)(const_cast<char*>(name), &h), SAR_OK);
    return h;
  }
  HAPPLICATION OpenApp(DEVHANDLE dev, const char* name = "APP1") {
    HAPPLICATION h = nullptr;
    EXPECT_EQ(SKF(*lib_, SKF_OpenApplication)(dev, const_cast<char*>(name), &h), SAR_OK);
    return h;
  }
  ULONG Login(HAPPLICATION app, const char* pin = kUserPin) {
    ULONG retry = 0;
    return SKF(*lib_, SKF_VerifyPIN)(app, USER_TYPE, const_cast<char*>(pin), &retry);
  }
  HCONTAINER OpenContainer(HAPPLICATION app, const char* name) {
    HCONTAINER h = nullptr;
    EXPECT_EQ(SKF(*lib_, SKF_OpenContainer)(app, const_cast<char*>(name), &h), SAR_OK);
    return h;
  }
  std::string Journal() {
    ULONG size = 0;
    SKF(*lib_, SoftSKF_GetJournal)(nullptr, &size);
    std::string text(size, '\0');
    SKF(*lib_, SoftSKF_GetJournal)(text.data(), &size);
    return text.c_str();
  }

  TempDir dir_;
  std::string root_;
  std::unique_ptr<Lib> lib_;
};

}  // namespace softskf::tests
