#include "terminal-sdk/json/order_json.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/test_env.h"

namespace sdk {
namespace {

TEST(OrderJson, BuildsTheOrderTextInKeyOrder) {
  const std::string dir = mw::testing::support::MakeTestDir("orderjson-");
  { std::ofstream(dir + "/sign.pdf") << "0123456789"; }
  OrderJson o;
  // Callers may write the path with back slashes.
  ASSERT_TRUE(o.AddFile(dir + "\\sign.pdf"));
  EXPECT_EQ(o.FileEntries(), (std::vector<std::string>{dir + "/sign.pdf", "10"}));
  EXPECT_FALSE(o.AddFile(dir + "/missing.pdf"));
  EXPECT_EQ(o.FileEntries().size(), 2u);
  EXPECT_FALSE(o.AddString(""));
  EXPECT_TRUE(o.AddString("a"));
  EXPECT_TRUE(o.AddString("b"));
  EXPECT_TRUE(o.SetText("type", "2"));
  EXPECT_TRUE(o.Set("order", 3850));
  // A GBK text goes out byte for byte.
  EXPECT_TRUE(o.SetText("WYQDOLV_PDFSign", "\xC7\xA9\xC3\xFB\"1\""));
  EXPECT_FALSE(o.Set("order", Json::Value()));
  EXPECT_FALSE(o.Set("", 1));
  EXPECT_FALSE(o.SetText(nullptr, "x"));
  const std::string want =
      "{\"WYQDOLV_PDFSign\":\"\xC7\xA9\xC3\xFB\\\"1\\\"\",\"filename\":[\"sign.pdf\",\"10\"],"
      "\"order\":3850,\"stringarray\":[\"a\",\"b\"],\"type\":\"2\"}";
  EXPECT_EQ(o.ToText(), want);
  EXPECT_EQ(o.ToText(), want);  // a second call gives the same text
  o.Clear();
  EXPECT_TRUE(o.SetText("x", nullptr));
  EXPECT_EQ(o.ToText(), "{\"x\":\"\"}");
}

TEST(OrderJson, OnlyAFileGivesOnlyFilename) {
  const std::string dir = mw::testing::support::MakeTestDir("orderjson-");
  { std::ofstream(dir + "/a.b.jpg") << "0123456789"; }
  OrderJson o;
  ASSERT_TRUE(o.AddFile(dir + "/a.b.jpg"));
  EXPECT_EQ(o.ToText(), "{\"filename\":[\"a.b.jpg\",\"10\"]}");
  OrderJson empty;
  EXPECT_EQ(empty.ToText(), "null");
}

TEST(JsonReaders, ReadMembersAsTheRepliesCarryThem) {
  struct Case {
    const char* text;
    const char* name;
    int32_t asInt;       // the start value is 77
    const char* asText;  // the start value is "keep"
  };
  const Case cases[] = {
      {R"({"order":"3844"})", "order", 3844, "3844"},
      {R"({"order":3844})", "order", 3844, "3844"},
      {R"({"order":true})", "order", 77, "keep"},
      {R"({"res":-7})", "res", -7, "-7"},
      {R"({"res":"1"})", "res", 1, "1"},
      {R"({"res":"12ab"})", "res", 12, "12ab"},
      {R"({"res":"x"})", "res", 0, "x"},
      {R"({"res":1.5})", "res", 77, "keep"},
      {R"({"res":4294967296})", "res", 77, "4294967296"},
      {R"({"res":18446744073709551615})", "res", 77, "keep"},
      {R"({"res":[1]})", "res", 77, "keep"},
      {R"({"res":{"a":1}})", "res", 77, "keep"},
      {R"({"other":1})", "res", 77, "keep"},
      {R"([1,2])", "res", 77, "keep"},
      {"{", "res", 77, "keep"},
      {"", "res", 77, "keep"},
  };
  for (const auto& c : cases) {
    int32_t i = 77;
    std::string t = "keep";
    JsonInt(c.text, c.name, i);
    JsonText(c.text, c.name, t);
    EXPECT_EQ(i, c.asInt) << c.text;
    EXPECT_EQ(t, c.asText) << c.text;
  }
  EXPECT_TRUE(ParseJson("").isNull());
  EXPECT_TRUE(ParseJson("{").isNull());
  EXPECT_EQ(JsonMember(R"({"a":{"b":2}})", "a")["b"].asInt(), 2);
  EXPECT_EQ(JsonToText(ParseJson(R"({ "b" : 1, "a" : "\u4e2d" })")), "{\"a\":\"中\",\"b\":1}");
}

TEST(JsonReaders, NestingPastFiveHundredTwelveReadsAsNoText) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ParseJson(nested(512)).isArray());
  EXPECT_TRUE(ParseJson(nested(513)).isNull());
  EXPECT_EQ(RemoveJsonMember(nested(513), "a"), nested(513));
}

TEST(JsonReaders, RemoveMember) {
  EXPECT_EQ(RemoveJsonMember("{", "a"), "{");
  EXPECT_EQ(RemoveJsonMember("", "a"), "");
  EXPECT_EQ(RemoveJsonMember(R"({"b":1, "a":"x"})", "a"), R"({"b":1})");
  EXPECT_EQ(RemoveJsonMember(R"({"b":1})", "a"), R"({"b":1})");
  EXPECT_EQ(RemoveJsonMember("[1, 2]", "a"), "[1,2]");
}

TEST(TextHelpers, HexSwapPathsAndGbk) {
  EXPECT_EQ(HexToBytes("4a0"), std::string("\x4A\x00", 2));
  EXPECT_EQ(HexToBytes("ffG1"), std::string("\xFF\x00", 2));  // "G1" begins with no digit
  EXPECT_EQ(HexToBytes(""), "");
  unsigned char b[5] = {0x41, 0x00, 0x42, 0x00, 0x43};
  SwapBytePairs(b, 5);  // the odd last byte stays
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), std::string("\x00\x41\x00\x42\x43", 5));
  EXPECT_EQ(NormalisePath("C:\\dir/x\\y"), "C:/dir/x/y");
  EXPECT_EQ(PathBaseName("a\\b/c.png"), "c.png");
  EXPECT_EQ(PathBaseName("c.png"), "c.png");
  EXPECT_EQ(AnsiToUtf8("\xD6\xD0"), "中");
}

}  // namespace
}  // namespace sdk
