#include "base/skf/library.h"

#include <gtest/gtest.h>

#include <string>

namespace base::skf {
namespace {

TEST(SkfExports, TheNamedPositionsHoldTheirNames) {
  const struct {
    int position;
    const char* name;
  } cases[] = {
      {kWaitForDevEvent, "SKF_WaitForDevEvent"},
      {kCancelWaitForDevEvent, "SKF_CancelWaitForDevEvent"},
      {kEnumDev, "SKF_EnumDev"},
      {kDisConnectDev, "SKF_DisConnectDev"},
      {kCloseApplication, "SKF_CloseApplication"},
      {kCloseContainer, "SKF_CloseContainer"},
      {kGetContainerType, "SKF_GetContainerType"},
      {kRSASignData, "SKF_RSASignData"},
      {kExportPublicKey, "SKF_ExportPublicKey"},
      {kEncryptInit, "SKF_EncryptInit"},
      {kDecrypt, "SKF_Decrypt"},
      {kDigestFinal, "SKF_DigestFinal"},
      {kCloseHandle, "SKF_CloseHandle"},
      {kRSAExportSessionKeyByHandle, "SKF_RSAExportSessionKeyByHandle"},
      {46, "SKF_RSADecrypt"},
      {kVendorRSADecrypt, "SKF_RSADecrypt"},
      {95, "SKF_ImportEncryptCert"},
      {1, ""},
      {96, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(ExportName(c.position), c.name) << c.position;
}

TEST(SkfLibrary, ResolvesWhatTheFileExportsAndAnswersNotSupportedForTheRest) {
  Library soft(SOFTSKF_LIB);
  ASSERT_TRUE(soft.loaded());
  EXPECT_TRUE(soft.Has(kEnumDev));
  EXPECT_TRUE(soft.Has(kVendorRSADecrypt));
  EXPECT_FALSE(soft.Has(1));
  EXPECT_FALSE(soft.Has(96));

  Library plain(SOFTSKF_NOVENDOR_LIB);
  ASSERT_TRUE(plain.loaded());
  EXPECT_FALSE(plain.Has(kVendorRSADecrypt));
  EXPECT_EQ(plain.CallAs<ULONG(HCONTAINER, BYTE*, ULONG, BYTE*, ULONG*, ULONG)>(
                kVendorRSADecrypt, nullptr, nullptr, 0, nullptr, nullptr, 0),
            static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

TEST(SkfLibrary, APathThatOpensNothingLoadsNothing) {
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent/libskf.so"}) {
    Library lib(path);
    EXPECT_FALSE(lib.loaded());
    EXPECT_FALSE(lib.Has(kEnumDev));
    ULONG size = 0;
    EXPECT_EQ(lib.Call<&SKF_EnumDev>(kEnumDev, TRUE, nullptr, &size),
              static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  }
}

}  // namespace
}  // namespace base::skf
