// The automation layer: a thread's initialisation, error text and queue, and creating
// controls by class through the registry, with the test P11 control as the library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/automation/apartment.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/variant.h"
#include "platform/registry.h"

namespace platform::automation {
namespace {

namespace reg = platform::registry;
constexpr const char* kClsid = "{59B3BFD5-6CC5-4FFA-90E8-C1E5AFCB42E9}";

TEST(Apartment, InitialisationIsCountedPerThread) {
  EXPECT_FALSE(IsInitialized());
  EXPECT_EQ(CoInitialize(), S_OK);
  EXPECT_EQ(CoInitialize(), S_FALSE);
  std::thread([] { EXPECT_EQ(CoInitialize(), S_OK); }).join();
  CoUninitialize();
  EXPECT_TRUE(IsInitialized());
  CoUninitialize();
  EXPECT_FALSE(IsInitialized());
  ObjectPtr none;
  EXPECT_EQ(CreateInstance(kClsid, &none), CO_E_NOTINITIALIZED);
}

TEST(Apartment, ErrorTextIsReadOnceAndStaysWithItsThread) {
  SetErrorInfo(u"第一");
  SetErrorInfo(u"second");
  std::thread([] { EXPECT_FALSE(TakeErrorInfo()); }).join();
  EXPECT_EQ(TakeErrorInfo(), u"second");
  EXPECT_FALSE(TakeErrorInfo());
}

TEST(Apartment, QueueDeliversInOrderUntilQuit) {
  auto q = std::make_shared<MessageQueue>();
  std::vector<int> seen;
  std::thread loop([&] {
    SetCurrentThreadQueue(q);
    EXPECT_EQ(CurrentThreadQueue(), q);
    Message m;
    while (CurrentThreadQueue()->Get(&m)) DispatchMessage(m);
  });
  for (int i = 0; i < 5; ++i) q->Post(Message{0x400, [&seen, i] { seen.push_back(i); }});
  q->PostQuit();
  loop.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

class ClassRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "mwautoXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("MW_REGISTRY_ROOT", root_.c_str(), 1);
    CoInitialize();
  }
  void TearDown() override {
    CoUninitialize();
    ::unsetenv("MW_REGISTRY_ROOT");
  }
  void Set(reg::Hive hive, const std::string& path, const std::string& value) {
    auto k = reg::Key::CreateOrOpen(hive, path);
    ASSERT_TRUE(k) << k.error();
    ASSERT_TRUE(k->SetString("", value));
  }
  std::string root_;
};

TEST_F(ClassRegistry, ProgIdNamesAClassWhoseLibraryIsLoadedCurrentUserFirst) {
  ObjectPtr obj;
  EXPECT_EQ(CreateInstanceByProgId("Test.P11Control", &obj), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreateInstance(kClsid, &obj), REGDB_E_CLASSNOTREG);

  Set(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\Test.P11Control\\CLSID", kClsid);
  Set(reg::Hive::LocalMachine,
      std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid + "\\InprocServer32", MW_TEST_P11CONTROL);
  ASSERT_EQ(CreateInstanceByProgId("test.p11control", &obj), S_OK);
  Variant n;
  EXPECT_EQ(obj->Invoke("GetDeviceCount", {}, &n), S_OK);
  EXPECT_EQ(n.type(), VarType::I4);
  EXPECT_EQ(obj->Invoke("NoSuchOperation", {}, &n), DISP_E_UNKNOWNNAME);

  // The user's entry comes first: a library that is missing, then one without the entry.
  Set(reg::Hive::CurrentUser,
      std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid + "\\InprocServer32",
      root_ + "/missing.so");
  EXPECT_EQ(CreateInstance(kClsid, &obj), CO_E_DLLNOTFOUND);
  EXPECT_FALSE(obj);
  Set(reg::Hive::CurrentUser,
      std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid + "\\InprocServer32", MW_NO_ENTRY_LIBRARY);
  EXPECT_EQ(CreateInstance(kClsid, &obj), CO_E_DLLNOTFOUND);
}

TEST_F(ClassRegistry, ALibrarysErrorTextReachesTheCallersThread) {
  Set(reg::Hive::CurrentUser,
      std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid + "\\InprocServer32", MW_TEST_P11CONTROL);
  const std::string script = root_ + "/script.json";
  FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs(R"({"fail":{"GetDeviceCount":{"hr":-2147467259,"desc":"设备忙"}}})", f);
  std::fclose(f);
  ::setenv("MW_TEST_P11CONTROL_SCRIPT", script.c_str(), 1);
  ObjectPtr obj;
  ASSERT_EQ(CreateInstance(kClsid, &obj), S_OK);
  Variant n;
  EXPECT_EQ(obj->Invoke("GetDeviceCount", {}, &n), E_FAIL);
  EXPECT_EQ(TakeErrorInfo(), u"设备忙");
  ::unsetenv("MW_TEST_P11CONTROL_SCRIPT");
}

}  // namespace
}  // namespace platform::automation
