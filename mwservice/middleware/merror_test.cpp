#include "mwservice/middleware/merror.h"

#include <gtest/gtest.h>

#include <set>

namespace mw::middleware {
namespace {

TEST(MError, TableHasEveryCodeWithItsMessage) {
  std::set<uint32_t> codes;
#define MW_X(name, code) codes.insert(code);
  MW_MIDDLEWARE_ERRORS(MW_X)
#undef MW_X
  EXPECT_EQ(codes.size(), 67u);
  for (uint32_t c = 0xE00B1001; c <= 0xE00B103F; ++c) EXPECT_TRUE(codes.count(c)) << std::hex << c;
  for (uint32_t c = 0xE00C1001; c <= 0xE00C1004; ++c) EXPECT_TRUE(codes.count(c)) << std::hex << c;
  for (uint32_t c : codes) {
    Error e = MError(c);
    EXPECT_TRUE(e.IsProgram());
    EXPECT_EQ(e.code, c);
    EXPECT_NE(e.message.rfind("0x", 0), 0u) << std::hex << c;  // a real message
  }
  EXPECT_EQ(MError(ErrParam).message, "参数错误");
  EXPECT_EQ(MError(ErrNoUi).message, "没有设置中间件UI实现");
  EXPECT_EQ(MError(ErrNoDecryptCert).message, "未找到正确的解密证书");
}

TEST(MError, SameTextDifferentCodesCompareByCode) {
  Error a = MError(0xE00B102F), b = MError(0xE00B1030);
  EXPECT_EQ(a.message, b.message);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == MError(0xE00B102F));
}

TEST(MError, DownloadSiteIsASetting) {
  std::string old = DownloadSite();
  SetDownloadSite("https://downloads.example");
  EXPECT_EQ(MError(ErrClientTooOld).message,
            "您的客户端软件版本太低，请从https://downloads.example网站下载最新版本");
  EXPECT_EQ(MError(ErrUnsupportedCert).message,
            "您插入了当前软件不支持的数字证书，\n请从https://"
            "downloads.example上下载并安装完整版“Lumvet”软件。");
  SetDownloadSite(old);
}

}  // namespace
}  // namespace mw::middleware
