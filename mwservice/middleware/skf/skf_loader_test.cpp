#include "mwservice/middleware/skf/skf_loader.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "mwservice/middleware/skf/skf_test_support.h"

namespace mw::middleware::skf::native {
namespace {

using skf::testing::Controls;
using skf::testing::kSoftSkf;
using skf::testing::kSoftSkfNoVendor;
using skf::testing::kSoftSkfNoWait;

// Every slot free, whatever an earlier test in this process left.
void FreeAll() {
  for (int32_t id = 1; id <= kSlotCount; ++id) unloadSkf(id);
}

TEST(SkfLoader, SlotIdsAreHandedOutLowestFirstReusedAndExhausted) {
  FreeAll();
  int32_t id = -1;
  ASSERT_EQ(loadSkf(kSoftSkf, &id), SAR_OK);
  EXPECT_EQ(id, 1);
  for (int32_t want = 2; want <= kSlotCount; ++want) {
    ASSERT_EQ(loadSkf(kSoftSkf, &id), SAR_OK);
    ASSERT_EQ(id, want);
  }
  id = 99;
  EXPECT_EQ(loadSkf(kSoftSkf, &id), SAR_FAIL);
  EXPECT_EQ(id, 0);

  EXPECT_EQ(unloadSkf(7), SAR_OK);
  ULONG size = 0;
  EXPECT_EQ(enumDev(7, 1, nullptr, &size), SAR_FAIL);  // the freed slot reaches nothing
  EXPECT_EQ(enumDev(8, 1, nullptr, &size), SAR_OK);
  ASSERT_EQ(loadSkf(kSoftSkf, &id), SAR_OK);
  EXPECT_EQ(id, 7);
  FreeAll();
}

TEST(SkfLoader, BadIdsAndFreeSlotsAnswerFail) {
  FreeAll();
  ULONG size = 0;
  for (int32_t id : {0, 257, -1, 1, 256}) {
    EXPECT_EQ(enumDev(id, 1, nullptr, &size), SAR_FAIL) << id;
    EXPECT_EQ(cancelWaitForDevEvent(id), SAR_FAIL) << id;
    EXPECT_EQ(epsMac(id, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, &size, 0),
              SAR_FAIL)
        << id;
  }
  EXPECT_EQ(unloadSkf(0), SAR_FAIL);
  EXPECT_EQ(unloadSkf(257), SAR_FAIL);
  EXPECT_EQ(unloadSkf(5), SAR_OK);  // free already
}

TEST(SkfLoader, MissingFileUsesNoSlot) {
  FreeAll();
  int32_t id = -1;
  EXPECT_EQ(loadSkf("/nonexistent/libvendor.so", &id), SAR_FAIL);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(loadSkf("", &id), SAR_FAIL);
  ASSERT_EQ(loadSkf(kSoftSkf, &id), SAR_OK);
  EXPECT_EQ(id, 1);  // the failed loads left the first slot free
  FreeAll();
}

TEST(SkfLoader, MissingExportsAnswerNotSupportedWithoutACall) {
  FreeAll();
  Controls soft(kSoftSkfNoVendor);
  int32_t id = 0;
  ASSERT_EQ(loadSkf(kSoftSkfNoVendor, &id), SAR_OK);
  ULONG size = 0;
  EXPECT_EQ(epsMac(id, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, &size, 0),
            SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(prvKeyDecrypt(id, nullptr, 1, nullptr, nullptr, &size), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(rsaDecrypt_SHECA(id, nullptr, nullptr, 0, nullptr, &size, 50), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(enumDev(id, 1, nullptr, &size), SAR_OK);

  int32_t nowait = 0;
  ASSERT_EQ(loadSkf(kSoftSkfNoWait, &nowait), SAR_OK);
  char name[256];
  ULONG len = sizeof name, ev = 0;
  EXPECT_EQ(waitForDevEvent(nowait, name, &len, &ev), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(cancelWaitForDevEvent(nowait), SAR_NOTSUPPORTYETERR);
  FreeAll();
}

TEST(SkfLoader, EnumDevPassesTrueOnlyForOne) {
  FreeAll();
  Controls soft;
  int32_t id = 0;
  ASSERT_EQ(loadSkf(kSoftSkf, &id), SAR_OK);
  soft.ClearJournal();
  ULONG size = 0;
  for (ULONG present : {1u, 0u, 2u, 0xFFFFFFFFu}) enumDev(id, present, nullptr, &size);
  EXPECT_EQ(
      soft.Calls("SKF_EnumDev"),
      (std::vector<std::string>{"SKF_EnumDev bPresent=1 size=0", "SKF_EnumDev bPresent=0 size=0",
                                "SKF_EnumDev bPresent=0 size=0", "SKF_EnumDev bPresent=0 size=0"}));
  FreeAll();
}

TEST(SkfLoader, SamePathTwiceAndAPathWithChineseFolders) {
  FreeAll();
  namespace fs = std::filesystem;
  fs::path dir = fs::path(skf::testing::StoreRoot()).parent_path() / "驱动 目录";
  fs::create_directories(dir);
  fs::path copy = dir / "libvendor.so";
  fs::copy_file(kSoftSkf, copy, fs::copy_options::overwrite_existing);
  dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);  // as the other soft keys

  int32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(loadSkf(kSoftSkf, &a), SAR_OK);
  ASSERT_EQ(loadSkf(kSoftSkf, &b), SAR_OK);
  ASSERT_EQ(loadSkf(copy.c_str(), &c), SAR_OK);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(unloadSkf(a), SAR_OK);
  ULONG size = 0;
  EXPECT_EQ(enumDev(b, 1, nullptr, &size), SAR_OK);  // the library stays for the other slot
  EXPECT_EQ(enumDev(c, 1, nullptr, &size), SAR_OK);
  FreeAll();
}

TEST(SkfLoader, ExportNamesByPosition) {
  EXPECT_STREQ(ExportName(2), "SKF_WaitForDevEvent");
  EXPECT_STREQ(ExportName(46), "SKF_RSADecrypt");
  EXPECT_STREQ(ExportName(93), "SKF_RSADecrypt");
  EXPECT_STREQ(ExportName(92), "EPS_Mac");
  EXPECT_STREQ(ExportName(95), "SKF_ImportEncryptCert");
  EXPECT_STREQ(ExportName(96), "");
}

}  // namespace
}  // namespace mw::middleware::skf::native
