#include "mwservice/common/data.h"

#include <gtest/gtest.h>

#include "mwservice/common/alg.h"

namespace mw::common {
namespace {

TEST(GetData, FormatsAreReadWithoutRegardToCase) {
  for (const char* f : {"base64", "BASE64", "Base64"}) {
    EXPECT_EQ(GetData("YWJj", f, "").value(), "abc") << f;
  }
  // An unknown format is text, as is the empty one.
  EXPECT_EQ(GetData("YWJj", "hex", "").value(), "YWJj");
  EXPECT_EQ(GetData("YWJj", "", "").value(), "YWJj");
  EXPECT_EQ(GetData("abc", "TEXT", "UTF8").value(), "abc");
  EXPECT_EQ(GetData("YWJj!", "base64", "").error().message, "illegal base64 data at input byte 4");
}

TEST(GetData, UnwrapsHealthCareRecords) {
  EXPECT_EQ(GetData(R"({"serviceNo":"1","data":"YWJj","dataFormat":"base64"})", "ws", "").value(),
            "abc");
  // Keys in any case; a wrapped wrapper is unwrapped again.
  std::string inner = R"({\"DATA\":\"YWJj\",\"dataformat\":\"base64\"})";
  EXPECT_EQ(GetData(R"({"data":")" + inner + R"(","dataFormat":"ws"})", "WS", "").value(), "abc");
  EXPECT_EQ(GetData(R"({"data":"中","dataCharset":"gbk"})", "ws", "").value(), "\xD6\xD0");

  EXPECT_EQ(GetData(R"({"data":""})", "ws", "").error().message, "医疗JSON格式中数据原文data为空");
  EXPECT_EQ(GetData("{}", "ws", "").error().message, "医疗JSON格式中数据原文data为空");
  for (const char* bad : {"not json", R"({"data":1})", "[]"}) {
    auto got = GetData(bad, "ws", "");
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().message.starts_with("解析卫生医疗数据原文失败：")) << got.error();
    EXPECT_GT(got.error().message.size(), std::string("解析卫生医疗数据原文失败：").size());
  }
}

TEST(GetData, CharsetsGbkAndUtf8Only) {
  EXPECT_EQ(GetData("中", "", "GBK").value(), "\xD6\xD0");
  EXPECT_EQ(GetData("a中b", "text", "gbk").value(),
            "a\xD6\xD0"
            "b");
  EXPECT_EQ(GetData("中", "", "Utf8").value(), "中");
  for (const char* cs : {"utf-8", "gb2312", "latin1"}) {
    EXPECT_EQ(GetData("中", "", cs).error().message, "不支持的编码格式") << cs;
  }
  // A character that GBK lacks is refused rather than signed as something else.
  auto emoji = GetData("a\xF0\x9F\x98\x80", "", "gbk");
  ASSERT_FALSE(emoji);
  EXPECT_NE(emoji.error().message.find("byte 1"), std::string::npos) << emoji.error();
  EXPECT_FALSE(GetData("\xFF", "", "gbk"));
}

// Data given up gives the bytes (and the faults) of data only lent, big "ws" records too.
TEST(GetData, TakingGivesWhatGetDataGives) {
  const std::string big(70000, 'a');
  struct Case {
    std::string data, format, charset;
  } cases[] = {
      {"abc", "", ""},
      {"中", "text", "GBK"},
      {"YWJj", "base64", ""},
      {"中", "", "utf-8"},
      {R"({"data":")" + big + R"(\n\u4e2d"})", "ws", ""},
      {R"({"data":"{\"data\":\")" + big + R"(\\\"\",\"dataCharset\":\"gbk\"}","dataFormat":"ws"})",
       "WS", ""},
      {R"({"data":")" + big + R"(\x"})", "ws", ""},
      {R"({"data":")" + big + R"(","dataCharset":"latin1"})", "ws", ""},
  };
  for (const auto& c : cases) {
    auto want = GetData(c.data, c.format, c.charset);
    std::string given = c.data;
    auto got = GetDataTaking(std::move(given), c.format, c.charset);
    ASSERT_EQ(bool(got), bool(want)) << c.data.substr(0, 40);
    if (want) {
      EXPECT_EQ(*got, *want) << c.data.substr(0, 40);
    } else {
      EXPECT_EQ(got.error().message, want.error().message) << c.data.substr(0, 40);
    }
  }
  EXPECT_EQ(GetData(cases[4].data, "ws", "").value(), big + "\n中");
  EXPECT_EQ(GetData(cases[5].data, "ws", "").value(), big + "\"");
}

TEST(ToData, WritesBase64OrTextInTheCharset) {
  EXPECT_EQ(ToData("abc", "Base64", "gbk").value(), "YWJj");
  EXPECT_EQ(ToData("\xD6\xD0", "ws", "GBK").value(), "中");
  EXPECT_EQ(ToData("\xD6\xD0", "", "").value(), "\xD6\xD0");
  EXPECT_EQ(ToData("x", "text", "utf-8").error().message, "不支持的编码格式");
  // Bytes that are no GBK character read as U+FFFD, one per byte that starts none.
  EXPECT_EQ(ToData("a\xFF"
                   "b\xD6",
                   "", "gbk")
                .value(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "\xD6\xD0";
  std::string want;
  for (int i = 0; i < 5000; ++i) want += "中";
  EXPECT_EQ(ToData(long_text, "", "gbk").value(), want);
}

// The p11 conversions never fail: what GBK cannot hold is marked, one mark per character.
TEST(GbkData, UnmappableCharactersAndBrokenPairs) {
  struct Case {
    std::string utf8;
    std::string gbk;
  } to[] = {
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"a😀z", "a\x1Az"},  // outside GBK: one 0x1A for the four UTF-8 bytes
      {"ß한", "\x1A\x1A"},
      {"ü€", "\xA8\xB9\x80"},  // both are GBK characters
      {"x\xFFy", "x\x1Ay"},    // a byte that starts no UTF-8 character
      {"", ""},
  };
  for (const auto& c : to) EXPECT_EQ(getGBKData(c.utf8), c.gbk) << c.utf8;

  struct Back {
    std::string gbk;
    std::string utf8;
  } back[] = {
      {"\xD6\xD0\xCE\xC4", "中文"},
      {"ab\x81", "ab\xEF\xBF\xBD"},  // a lead byte alone at the end
      {"\x81:z", "\xEF\xBF\xBD:z"},  // no character: the ":" is read anew
      {"\xFF\xD6\xD0", "\xEF\xBF\xBD中"},
      {"\x81\x7F\xD6\xD0", "\xEF\xBF\xBD\x7F中"},
  };
  for (const auto& c : back) EXPECT_EQ(toGBKData(c.gbk), c.utf8);
}

TEST(Algorithms, NamesInAnyCaseAndTheirErrors) {
  struct Case {
    const char* name;
    int digest;  // 0: refused
  } digests[] = {{"SM3", 1}, {"sha1", 2}, {"sha256", 3}, {"Md5", 4}, {"SHA-256", 0}, {"", 0}};
  for (const auto& c : digests) {
    auto got = GetDigestAlg(c.name);
    if (c.digest) {
      EXPECT_EQ(got.value(), c.digest) << c.name;
    } else {
      EXPECT_EQ(got.error().message, std::string("不支持的摘要算法：") + AsciiUpper(c.name));
    }
  }
  EXPECT_EQ(GetDigestAlg("sha-256").error().message, "不支持的摘要算法：SHA-256");

  EXPECT_EQ(GetSignAlg("sm3_sm2").value(), kSignSM3_SM2);
  EXPECT_EQ(GetSignAlg("SHA1_rsa").value(), kSignSHA1_RSA);
  EXPECT_EQ(GetSignAlg("sha256_RSA").value(), kSignSHA256_RSA);
  EXPECT_EQ(GetSignAlg("sm2").error().message, "不支持的签名算法：SM2");
  EXPECT_EQ(GetSignAlg("").error().message, "不支持的签名算法：");

  EXPECT_EQ(DigestAlgName(kDigestSHA256), "SHA256");
  EXPECT_EQ(SignAlgName(kSignSM3_SM2), "SM3_SM2");
  EXPECT_EQ(DigestAlgName(9), "");
}

}  // namespace
}  // namespace mw::common
