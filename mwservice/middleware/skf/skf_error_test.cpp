#include "mwservice/middleware/skf/skf_error.h"

#include <gtest/gtest.h>

namespace mw::middleware::skf {
namespace {

TEST(SkfError, MessageFormsOfTheTable) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0x0A000024, "设备密码错误"},                           // full text alone
      {0x0A00002D, "设备还没有登录"},                         // full
      {0x0A000001, "设备驱动层返回错误:操作失败"},            // short text with the prefix
      {0x0A000003, "设备驱动层返回错误:设备不支持此功能"},    // the loader's missing export
      {0xE050000A, "设备驱动层返回错误:需要更多数据"},        // a vendor row
      {0xE0500002, "设备驱动层返回错误，错误号:0XE0500002"},  // no row: full-width comma
      {0x00000005, "设备驱动层返回错误，错误号:0X05"},        // at least two digits
      {0x0A000031, "设备驱动层返回错误，错误号:0XA000031"},   // no zero padding beyond two digits
      {0x00000000, "操作成功"},
      {0x0D000001, "证书未连接，请通过Lumvet重新扫码连接证书"},
      {0x0D000002, "签名错误，您的USB KEY已过期，请先延期"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SkfError(c.code).Error(), c.text) << std::hex << c.code;
  }
}

TEST(SkfError, CarriesItsCodeThroughTheErrorValue) {
  mw::Error e = SkfError(kSarPinIncorrect);
  EXPECT_EQ(e.kind, ErrorKind::Skf);
  EXPECT_EQ(e.What(), "设备密码错误");
  EXPECT_TRUE(IsSkfError(e, kSarPinIncorrect));
  EXPECT_FALSE(IsSkfError(e, kSarPinLocked));
  EXPECT_FALSE(IsSkfError(mw::Error::Text("设备密码错误"), kSarPinIncorrect));
  EXPECT_EQ(SkfError(0xE0500001).Num(), 0xE0500001u);
  EXPECT_EQ(SkfErrorName(0x0A00002D), "SAR_USER_NOT_LOGGED_IN");
  EXPECT_EQ(SkfErrorName(0xE0500002), "");
}

}  // namespace
}  // namespace mw::middleware::skf
