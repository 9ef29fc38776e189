#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "base/secret.h"

namespace base {
namespace {

TEST(Base64, DecodesPaddedTextAndSkipsLineBreaks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJj\r\nYWJj", "abcabc"},
      {"YW\nI=\n", "ab"},
      {"YQ=\n=", "a"},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(Base64, NamesTheOffsetOfTheBadByte) {
  struct Case {
    const char* in;
    int at;
  } cases[] = {
      {"YWJjZGV!", 7},               // a byte outside the alphabet
      {"YWJ", 0},                    // padding is required: the unfinished quantum's start
      {"YWJjYWJ", 4},   {"YQ=", 3},  // one "=" where two are needed
      {"YW=j", 2},      {"=", 0},   {"Y===", 1}, {"YQ==YQ==", 4},  // nothing may follow the padding
      {"YWJj YWJj", 4},                                            // blanks are not line breaks
      {"-_==", 0},  // the URL alphabet is not the standard one
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().message, "illegal base64 data at input byte " + std::to_string(c.at))
        << c.in;
  }
}

TEST(Base64, EncodesWithPaddingAndRoundTripsEveryByte) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t n = 0; n < 5; ++n) {
    std::string s = all.substr(n);
    EXPECT_EQ(Base64Decode(Base64Encode(s)).value(), s);
  }
}

TEST(Base64, ValuesAndBitsGiveTheBytesOfWholeAndPartGroups) {
  EXPECT_EQ(Base64Value('A'), 0);
  EXPECT_EQ(Base64Value('z'), 51);
  EXPECT_EQ(Base64Value('9'), 61);
  EXPECT_EQ(Base64Value('/'), 63);
  for (char c : {'=', '-', '_', '\n', '\0', '\xff'}) EXPECT_EQ(Base64Value(c), -1) << int(c);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"YWJj", "abc"}, {"YWJjZA", "abcd"}, {"YWJjZGU", "abcde"}, {"YWJjZ", "abc"}};
  for (const auto& c : cases) {
    std::string out;
    Base64Bits bits(out);
    for (const char* p = c.in; *p; ++p) bits.Add(Base64Value(*p));
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(bits.count(), std::string(c.in).size());
  }
}

TEST(Secret, AMovedOrWipedSecretHoldsNothing) {
  Secret a(std::string("123456"));
  Secret b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT: the move wipes the source on purpose
  EXPECT_EQ(b, "123456");
  Secret c;
  c = b;
  b.Wipe();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c.view(), "123456");
  char buf[4] = {'1', '2', '3', '4'};
  Wipe(buf, sizeof buf);
  for (char ch : buf) EXPECT_EQ(ch, 0);
}

}  // namespace
}  // namespace base
