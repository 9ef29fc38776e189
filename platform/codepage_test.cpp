#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Codepage, StrictUtf8ToGbkRefusesWhatGbkLacks) {
  EXPECT_EQ(Utf8ToGbk("a中文b").value(), "a\xD6\xD0\xCE\xC4" "b");
  auto emoji = Utf8ToGbk("ab\xF0\x9F\x98\x80");
  ASSERT_FALSE(emoji);
  EXPECT_EQ(emoji.error(), "character at byte 2 cannot be written in GBK");
  EXPECT_FALSE(Utf8ToGbk("\xFF"));
  EXPECT_FALSE(Utf8ToGbk("\xE4\xB8"));  // cut in the middle of a character
}

TEST(Codepage, LossyConversionsMarkEachFault) {
  struct Case {
    std::string in;
    std::string gbk;
  };
  const Case utf8[] = {
      {"", ""},
      {"中", "\xD6\xD0"},
      {"a\xF0\x9F\x98\x80" "b", "a?b"},           // one character GBK lacks, one mark
      {"\xFF\xFE" "c", "??c"},                     // bytes that start no character
      {"x\xE4\xB8", "x??"},                        // a cut last character
      {"\xE4\xB8" "a中", "??a\xD6\xD0"},
  };
  for (const auto& c : utf8) EXPECT_EQ(Utf8ToGbkLossy(c.in), c.gbk) << c.in;

  const Case utf16[] = {
      {std::string("\x4E\x2D\x00\x41", 4), "\xD6\xD0" "A"},
      {std::string("\xD8\x3D\xDE\x00\x00\x41", 6), "?A"},  // a pair: one character
      {std::string("\xDE\x00\x00\x41", 4), "?A"},          // a lone low surrogate
      {std::string("\x00\x41\x00", 3), "A?"},              // an odd last byte
  };
  for (const auto& c : utf16) EXPECT_EQ(Utf16BeToGbkLossy(c.in), c.gbk);
}

TEST(Codepage, GbkToUtf8AndUtf16) {
  EXPECT_EQ(GbkToUtf8("a\xD6\xD0"), "a中");
  EXPECT_EQ(GbkToUtf8("\xFF" "a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(GbkToUtf16Be("a\xD6\xD0"), std::string("\x00\x61\x4E\x2D", 4));
  EXPECT_EQ(GbkToUtf16Be("\xD6"), std::string("\xFF\xFD", 2));
  const std::string gbk = "\xC7\xA9\xC3\xFB 1";  // 签名 1
  EXPECT_EQ(Utf16BeToGbkLossy(GbkToUtf16Be(gbk)), gbk);
  EXPECT_EQ(GbkToUtf16BeStrict("a\xD6\xD0").value_or("?"), std::string("\x00\x61\x4E\x2D", 4));
  EXPECT_FALSE(GbkToUtf16BeStrict("a\xD6"));  // a lead byte at the end
  EXPECT_FALSE(GbkToUtf16BeStrict("\xFF" "a"));
}

TEST(Codepage, Utf8AndUtf16WithoutACodePage) {
  // A character GBK lacks and one beyond the basic plane, as a surrogate pair.
  EXPECT_EQ(Utf8ToUtf16("a\u4E2D\u20AC\U0001F600"), u"a\u4E2D\u20AC\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"a\u4E2D\u20AC\U0001F600"), "a\u4E2D\u20AC\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("\xFF" "a"), u"\uFFFDa");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800') + u"a"), "\uFFFDa");
}

}  // namespace
}  // namespace platform
