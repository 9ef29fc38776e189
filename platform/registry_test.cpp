#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/folders.h"

namespace platform::registry {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "mwregXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    SetHiveFolder(Hive::CurrentUser, root_ + "/hkcu");
    SetHiveFolder(Hive::LocalMachine, root_ + "/hklm");
  }
  void TearDown() override {
    SetHiveFolder(Hive::CurrentUser, "");
    SetHiveFolder(Hive::LocalMachine, "");
  }
  std::string root_;
};

TEST_F(RegistryTest, CreateOrOpenEnumerateAndReadWithoutRegardToCase) {
  {
    auto k = Key::CreateOrOpen(Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib\\VendorB\\Drv1");
    ASSERT_TRUE(k) << k.error();
    ASSERT_TRUE(k->SetString("name", "Soft Key"));
    ASSERT_TRUE(k->SetString("path", "/opt/skf/libsoftskf.so"));
    ASSERT_TRUE(k->SetDword("debug", 1));
  }
  ASSERT_TRUE(Key::CreateOrOpen(Hive::CurrentUser, "software\\zavro\\skflib\\vendorA\\x/y"));
  ASSERT_TRUE(Key::CreateOrOpen(Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib\\VENDORB\\Drv2"));

  auto top = Key::Open(Hive::CurrentUser, "Software\\ZAVRO\\skflib");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(*top->SubKeyNames(), (std::vector<std::string>{"vendorA", "VendorB"}));
  EXPECT_EQ(top->SubKeyNames(1)->size(), 1u);
  auto vendor = Key::Open(Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib\\vendorb");
  ASSERT_TRUE(vendor);
  EXPECT_EQ(*vendor->SubKeyNames(), (std::vector<std::string>{"Drv1", "Drv2"}));
  // A name holding "/" stays one key, inside its hive.
  auto odd = Key::Open(Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib\\vendorA");
  EXPECT_EQ(*odd->SubKeyNames(), std::vector<std::string>{"x/y"});

  auto drv = Key::Open(Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib\\VendorB\\DRV1");
  ASSERT_TRUE(drv);
  EXPECT_EQ(*drv->GetString("NAME"), "Soft Key");
  EXPECT_EQ(*drv->GetString("path"), "/opt/skf/libsoftskf.so");
  EXPECT_EQ(*drv->GetDword("Debug"), 1u);
  EXPECT_FALSE(drv->GetString("debug"));  // not a string value
  EXPECT_FALSE(drv->GetString("missing"));
  // Replacing a value keeps one entry.
  ASSERT_TRUE(drv->SetString("Name", "Renamed"));
  EXPECT_EQ(*drv->GetString("name"), "Renamed");
  EXPECT_EQ(drv->ValueNames()->size(), 3u);
  ASSERT_TRUE(drv->DeleteValue("PATH"));
  EXPECT_FALSE(drv->GetString("path"));
  EXPECT_TRUE(vendor->DeleteSubKey("drv1"));
  EXPECT_FALSE(Key::Open(Hive::CurrentUser, "SOFTWARE\\Zavro\\SkfLib\\VendorB\\Drv1"));
}

TEST_F(RegistryTest, HivesAreApartAndPrivate) {
  ASSERT_TRUE(Key::CreateOrOpen(Hive::LocalMachine, "SOFTWARE\\Zavro\\X"));
  EXPECT_FALSE(Key::Open(Hive::CurrentUser, "SOFTWARE\\Zavro\\X"));
  EXPECT_FALSE(Key::Open(Hive::CurrentUser, "SOFTWARE\\..\\..\\hklm"));
  // ".." is a name like any other, never a way out of the hive.
  ASSERT_TRUE(Key::CreateOrOpen(Hive::CurrentUser, "..\\..\\escape"));
  EXPECT_FALSE(PathExists(root_ + "/escape"));
  struct stat st;
  ASSERT_EQ(stat((root_ + "/hkcu").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Binary values keep their bytes.
  auto k = Key::CreateOrOpen(Hive::CurrentUser, "SOFTWARE\\Bin");
  std::string bytes("\x00\xff\x10", 3);
  ASSERT_TRUE(k->SetValue("blob", Value{ValueType::Binary, bytes}));
  auto v = k->GetValue("BLOB");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, ValueType::Binary);
  EXPECT_EQ(v->data, bytes);
}

}  // namespace
}  // namespace platform::registry
