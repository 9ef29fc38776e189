// The SKF back end inside the built module: started by the first reference lookup, its
// threads gone after C_Finalize and its libraries unmapped. A program of its own without
// leak detection: once unmapped, the soft key's singletons look leaked.

#include <fstream>
#include <thread>

#include "p11-module/tests/objects_test_support.h"
#include "platform/registry.h"
#include "softskf/provision.h"

namespace p11::tests {
namespace {

namespace reg = platform::registry;

// The threads of this process. A first thread made and joined beforehand lets a sanitizer start
// its own helper thread before anything is counted.
int Threads() {
  static const bool warm = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warm;
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator{}));
}

bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

// A soft key library copy with one device, listed in the home's registry.
std::string ListSoftKey(const ModuleHome& home, const char* built) {
  const std::string dir = home.root() + "/skf";
  std::filesystem::create_directories(dir + "/store");
  std::filesystem::copy_file(built, dir + "/libsoftskf.so");
  std::ofstream(dir + "/softskf.conf") << "store = " << dir << "/store\n";
  EXPECT_EQ(softskf::InitDevice(dir + "/store", "KEY1", "Key", "SN1", softskf::Bytes(16, '1')), "");
  auto key = reg::Key::CreateOrOpen(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib\\Soft\\key");
  EXPECT_TRUE(key && key->SetString("path", dir + "/libsoftskf.so"));
  return dir + "/libsoftskf.so";
}

// An RSA signature: the first lookup of a container, which starts the back end.
CK_RV RsaSign(const LoadedModule& m) {
  CK_SESSION_HANDLE s = m.Open(m.Slots().at(0));
  const CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  auto keys = FindAll(m, s, {Attr(CKA_CLASS, cls)});
  if (keys.empty()) return CKR_GENERAL_ERROR;
  CK_MECHANISM mech{CKM_SHA1_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(m->C_SignInit(s, &mech, keys[0]), CKR_OK);
  CK_BYTE data[3] = {1, 2, 3}, sig[256];
  CK_ULONG len = sizeof sig;
  return m->C_Sign(s, data, 3, sig, &len);
}

TEST(SkfInModule, StartsAtTheFirstLookupAndEndsWithFinalize) {
  ModuleHome home;
  DeviceKeys keys;
  AddTwoKeyDevice(home, 0, &keys);
  const std::string lib = ListSoftKey(home, SOFTSKF_LIB);
  const int before = Threads();
  {
    LoadedModule m;
    ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(Threads(), before);
    EXPECT_EQ(RsaSign(m), CKR_ARGUMENTS_BAD);  // no container is bound to a session
    EXPECT_EQ(Threads(), before + 1);
    EXPECT_TRUE(Mapped(lib));
    const std::string log = home.Log();
    EXPECT_NE(log.find("Driver ---- Load Library '" + lib + "' Success."), std::string::npos);
    EXPECT_NE(log.find("Driver - Begin SKF_RSASignData(0x0)"), std::string::npos) << log;
    EXPECT_NE(log.find("Driver - End SKF_RSASignData() 167772166"), std::string::npos) << log;
    EXPECT_EQ(m->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(Threads(), before);
    EXPECT_FALSE(Mapped(lib));
  }
  EXPECT_EQ(Threads(), before);
  EXPECT_FALSE(Mapped(lib));
}

TEST(SkfInModule, ALibraryWithoutTheWaitStartsNoThread) {
  ModuleHome home;
  DeviceKeys keys;
  AddTwoKeyDevice(home, 0, &keys);
  const std::string lib = ListSoftKey(home, SOFTSKF_NOWAIT_LIB);
  const int before = Threads();
  LoadedModule m;
  ASSERT_EQ(m->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(RsaSign(m), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(Threads(), before);
  EXPECT_TRUE(Mapped(lib));
  EXPECT_EQ(m->C_Finalize(nullptr), CKR_OK);
  EXPECT_FALSE(Mapped(lib));
}

TEST(SkfInModule, AProcessThatEndsWithoutFinalizeExitsCleanly) {
  ModuleHome home;
  DeviceKeys keys;
  AddTwoKeyDevice(home, 0, &keys);
  ListSoftKey(home, SOFTSKF_LIB);
  // The soft key's statics go at exit while its wait would still be running.
  for (int run = 0; run < 20; ++run) {
    auto [rc, out] = mw::testing::support::Shell("ASAN_OPTIONS=detect_leaks=0 '" P11_EXIT_CLIENT
                                                 "' '" P11_MODULE "'");
    ASSERT_EQ(rc, 0) << "run " << run << ": " << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  }
  EXPECT_NE(home.Log().find("Driver ---- Load Library"), std::string::npos);
}

}  // namespace
}  // namespace p11::tests
