// The back end over two copies of the soft key library listed in a registry of its own: the
// module's device names, device events, a listed file that is missing, unknown references,
// and the ends of the threads.

#include "p11-module/skf/back_end.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/registry.h"
#include "softskf/provision.h"
#include "softskf/softskf_control.h"
#include "testing/support/test_env.h"

namespace p11::skf {
namespace {

namespace reg = platform::registry;
using namespace std::chrono_literals;

// The threads of this process. A first thread made and joined beforehand lets a sanitizer start
// its own helper thread before anything is counted.
int Threads() {
  static const bool warm = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warm;
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

class BackEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = mw::testing::support::MakeTestDir("p11skf");
    env_ =
        std::make_unique<mw::testing::support::ScopedEnv>("MW_REGISTRY_ROOT", root_ + "/registry");
  }
  // A copy of a library build in its own folder with its own store, listed under vendor\name.
  std::string AddLibrary(const std::string& vendor, const std::string& name,
                         const std::string& built = SOFTSKF_LIB) {
    const std::string dir = root_ + "/" + vendor + "-" + name;
    std::filesystem::create_directories(dir + "/store");
    std::filesystem::copy_file(built, dir + "/libsoftskf.so");
    FILE* f = std::fopen((dir + "/softskf.conf").c_str(), "w");
    std::fprintf(f, "store = %s/store\n", dir.c_str());
    std::fclose(f);
    List(vendor, name, dir + "/libsoftskf.so");
    return dir;
  }
  void List(const std::string& vendor, const std::string& name, const std::string& path) {
    auto key = reg::Key::CreateOrOpen(reg::Hive::CurrentUser,
                                      "SOFTWARE\\Zavro\\SkfLib\\" + vendor + "\\" + name);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString("path", path));
    ASSERT_TRUE(key->SetString("name", vendor + " " + name));
  }
  static void AddKey(const std::string& dir, const std::string& name) {
    ASSERT_EQ(
        softskf::InitDevice(dir + "/store", name, name, "SN-" + name, softskf::Bytes(16, '1')), "");
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  bool Logged(const std::string& line) {
    for (auto& l : Lines())
      if (l == line) return true;
    return false;
  }
  BackEnd::LogFn Sink() {
    return [this](const std::string& l) {
      std::lock_guard lk(mu_);
      lines_.push_back(l);
    };
  }

  std::string root_;
  std::unique_ptr<mw::testing::support::ScopedEnv> env_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(BackEndTest, NamesDevicesAndFollowsTheirEvents) {
  const std::string a = AddLibrary("VendorA", "lib1");
  const std::string b = AddLibrary("VendorB", "lib2");
  List("VendorA", "lib0", root_ + "/missing/libskf.so");
  AddKey(a, "KEY1");
  AddKey(a, "KEY2");
  AddKey(b, "KEY3");
  const int before = Threads();
  BackEnd be(Sink());
  be.Start();
  be.Start();
  EXPECT_EQ(be.LibraryCount(), 2u);
  EXPECT_EQ(be.DeviceNames(),
            (std::vector<std::string>{"zavro usbkey 0", "zavro usbkey 1", "zavro usbkey 2"}));
  EXPECT_TRUE(Logged("Driver ---- Load Library '" + root_ + "/missing/libskf.so' Failed."));
  EXPECT_TRUE(Logged("Driver ---- Load Library '" + a + "/libsoftskf.so' Success."));
  EXPECT_TRUE(Logged("Driver ------ Begin EnumDev(VendorA lib1)"));
  // The list "KEY1\0KEY2\0\0": its first name and its length.
  EXPECT_TRUE(Logged("Driver ------ End EnumDev(KEY1,11)"));
  EXPECT_EQ(Threads(), before + 2);

  // Through the library's own controls: the same file is the same mapped library.
  void* lib = ::dlopen((a + "/libsoftskf.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  auto unplug = reinterpret_cast<decltype(&SoftSKF_Unplug)>(::dlsym(lib, "SoftSKF_Unplug"));
  auto plug = reinterpret_cast<decltype(&SoftSKF_Plug)>(::dlsym(lib, "SoftSKF_Plug"));
  DeviceEvent ev = be.WaitEvent(0, 0ms);
  ASSERT_EQ(unplug("KEY1"), 0u);
  ev = be.WaitEvent(ev.sequence, 10s);
  EXPECT_EQ(ev.type, 2u);
  EXPECT_EQ(ev.name, "zavro usbkey 0");
  EXPECT_EQ(be.DeviceNames(), (std::vector<std::string>{"zavro usbkey 1", "zavro usbkey 2"}));
  ASSERT_EQ(plug("KEY1"), 0u);
  ev = be.WaitEvent(ev.sequence, 10s);
  EXPECT_EQ(ev.type, 1u);
  EXPECT_EQ(ev.name, "zavro usbkey 0");  // the smallest free number again
  EXPECT_EQ(be.DeviceNames().size(), 3u);

  // References that no device holds reach no library.
  BYTE out[64];
  ULONG len = sizeof out;
  EXPECT_EQ(be.RsaSign(0x1234, out, 4, out, &len), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(be.EncryptInit(0x1234, BLOCKCIPHERPARAM{}), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(be.Decrypt(0x1234, out, 16, out, &len), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(be.CloseKey(0x1234), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_TRUE(Logged("Driver - End SKF_EncryptInit(0x1234) 167772166"));

  be.Stop();
  EXPECT_EQ(Threads(), before);
  EXPECT_TRUE(be.DeviceNames().empty());
  ::dlclose(lib);
}

TEST_F(BackEndTest, ALibraryWithoutTheWaitGetsNoThread) {
  const std::string a = AddLibrary("VendorA", "nowait", SOFTSKF_NOWAIT_LIB);
  AddKey(a, "KEY1");
  const int before = Threads();
  BackEnd be(Sink());
  be.Start();
  EXPECT_EQ(be.DeviceNames(), std::vector<std::string>{"zavro usbkey 0"});
  EXPECT_EQ(Threads(), before);
  be.Stop();
  EXPECT_TRUE(be.DeviceNames().empty());
}

TEST_F(BackEndTest, NoListLoadsNothing) {
  BackEnd be(Sink());
  be.Start();
  EXPECT_EQ(be.LibraryCount(), 0u);
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace p11::skf
