#include "mwservice/common/der/ber.h"

#include <gtest/gtest.h>

#include "mwservice/common/der/der_test_support.h"

namespace mw::common::der {
namespace {

using testing::H;
using testing::Hex;

TEST(BerToDer, NormalisesFraming) {
  struct {
    const char* name;
    const char* ber;
    const char* der;
  } cases[] = {
      {"DER stays as it is", "30 06 02 01 01 04 01 AA", "30 06 02 01 01 04 01 AA"},
      {"indefinite SEQUENCE", "30 80 02 01 01 00 00", "30 03 02 01 01"},
      {"long-form length longer than needed", "04 81 03 01 02 03", "04 03 01 02 03"},
      {"length with leading zero octets", "04 84 00 00 00 01 AA", "04 01 AA"},
      {"constructed OCTET STRING, definite", "24 08 04 02 01 02 04 02 03 04", "04 04 01 02 03 04"},
      {"constructed OCTET STRING nested in itself, indefinite",
       "24 80 04 01 01 24 80 04 01 02 00 00 00 00", "04 02 01 02"},
      {"empty constructed OCTET STRING", "24 80 00 00", "04 00"},
      // The constructed encoding of the BIT STRING example of X.690 8.6.4.2.
      {"constructed BIT STRING", "23 80 03 03 00 0A 3B 03 05 04 5F 29 1C D0 00 00",
       "03 07 04 0A 3B 5F 29 1C D0"},
      {"empty constructed BIT STRING", "23 00", "03 01 00"},
      {"constructed UTF8String", "2C 80 0C 01 61 0C 02 62 63 00 00", "0C 03 61 62 63"},
      {"context tag stays constructed, its inside is normalised",
       "A0 80 24 80 04 01 61 00 00 00 00", "A0 03 04 01 61"},
      {"SET elements keep their order", "31 80 02 01 02 02 01 01 00 00", "31 06 02 01 02 02 01 01"},
      {"high tag number with indefinite length", "BF 81 49 80 05 00 00 00", "BF 81 49 02 05 00"},
      {"signed-data shape as streamed",
       "30 80 06 09 2A 86 48 86 F7 0D 01 07 01 A0 80 24 80 04 02 61 62 04 01 63 00 00 00 00 00 00",
       "30 12 06 09 2A 86 48 86 F7 0D 01 07 01 A0 05 04 03 61 62 63"},
  };
  for (const auto& c : cases) {
    auto der = ToDer(H(c.ber));
    ASSERT_TRUE(der) << c.name << ": " << der.error();
    EXPECT_EQ(Hex(*der), Hex(H(c.der))) << c.name;
  }
}

TEST(BerToDer, LongContentGetsLongFormLength) {
  // 300 bytes in three indefinite segments: the result needs a two-octet length.
  Bytes ber = H("24 80");
  for (int i = 0; i < 3; ++i) {
    ber.insert(ber.end(), {0x04, 0x64});
    ber.insert(ber.end(), 100, static_cast<uint8_t>(i));
  }
  ber.insert(ber.end(), {0x00, 0x00});
  auto der = ToDer(ber);
  ASSERT_TRUE(der) << der.error();
  ASSERT_EQ(der->size(), 304u);
  EXPECT_EQ(Hex(ByteView(*der).first(4)), "04 82 01 2C");
  EXPECT_EQ((*der)[4 + 150], 1);
}

TEST(BerToDer, PrefixLeavesTrailingBytes) {
  auto r = ToDerPrefix(H("30 80 05 00 00 00 FF FF"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->consumed, 6u);
  EXPECT_EQ(Hex(r->der), "30 02 05 00");
  auto whole = ToDer(H("30 80 05 00 00 00 FF FF"));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "der: trailing data at offset 6");
}

Bytes Nested(int depth, bool indefinite) {
  Bytes out = H("05 00");
  for (int i = 0; i < depth; ++i) {
    Bytes outer;
    if (indefinite) {
      outer = H("30 80");
      outer.insert(outer.end(), out.begin(), out.end());
      outer.insert(outer.end(), {0, 0});
    } else {
      outer = {0x30};
      if (out.size() < 128) {
        outer.push_back(static_cast<uint8_t>(out.size()));
      } else {
        outer.insert(outer.end(), {0x82, static_cast<uint8_t>(out.size() >> 8),
                                   static_cast<uint8_t>(out.size())});
      }
      outer.insert(outer.end(), out.begin(), out.end());
    }
    out = outer;
  }
  return out;
}

TEST(BerToDer, NestingLimit) {
  EXPECT_TRUE(ToDer(Nested(kMaxDepth, true)));
  EXPECT_TRUE(ToDer(Nested(kMaxDepth, false)));
  for (bool indefinite : {true, false}) {
    auto r = ToDer(Nested(kMaxDepth + 1, indefinite));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("nesting too deep"), std::string::npos) << r.error();
  }
  // Far deeper than the stack could take if the limit were missing.
  Bytes deep;
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x30, 0x80});
  deep.insert(deep.end(), {0x05, 0x00});
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x00, 0x00});
  EXPECT_FALSE(ToDer(deep));
  Bytes strings = H("24 80");
  for (int i = 0; i < 200; ++i) strings.insert(strings.end(), {0x24, 0x80});
  EXPECT_FALSE(ToDer(strings));
}

TEST(BerToDer, MalformedInputIsRefusedWithItsOffset) {
  struct {
    const char* ber;
    const char* message;
  } cases[] = {
      {"", "der: empty input at offset 0"},
      {"30", "der: truncated length at offset 0"},
      {"1F", "der: truncated tag at offset 0"},
      {"1F 81", "der: truncated tag at offset 0"},
      {"30 05 02 01", "der: length exceeds input at offset 0"},
      {"30 04 02 03 01 02", "der: length exceeds input at offset 2"},
      {"04 82 01", "der: truncated length at offset 0"},
      {"04 88 FF FF FF FF FF FF FF FF", "der: length exceeds input at offset 0"},
      {"04 89 01 00 00 00 00 00 00 00 00", "der: length overflow at offset 0"},
      {"04 FF", "der: reserved length octet at offset 0"},
      {"30 80 02 01 01", "der: missing end-of-contents at offset 0"},
      {"30 80 02 01 01 00", "der: malformed end-of-contents at offset 5"},
      {"30 80 00 01", "der: malformed end-of-contents at offset 2"},
      {"30 03 30 80 00", "der: malformed end-of-contents at offset 4"},
      {"00 00", "der: unexpected end-of-contents at offset 0"},
      {"30 02 00 00", "der: unexpected end-of-contents at offset 2"},
      {"04 80 01 00 00", "der: indefinite length on a primitive element at offset 0"},
      {"10 00", "der: primitive SEQUENCE at offset 0"},
      {"22 03 02 01 01", "der: constructed INTEGER at offset 0"},
      {"26 03 06 01 2A", "der: constructed OBJECT IDENTIFIER at offset 0"},
      {"24 03 02 01 01", "der: segment of a constructed string with another tag at offset 2"},
      {"24 80 04 01 01", "der: missing end-of-contents at offset 0"},
      {"23 08 03 02 04 F0 03 02 00 AA",
       "der: unused bits in a segment that is not the last at offset 6"},
      {"23 02 03 00", "der: BIT STRING segment without unused-bits octet at offset 2"},
      {"23 03 03 01 08", "der: bad unused-bits count at offset 2"},
      {"1F 80 01 00", "der: tag number with leading zero at offset 0"},
      {"1F 05 00", "der: tag number in long form below 31 at offset 0"},
      {"1F FF FF FF FF 7F 00", "der: tag number too large at offset 0"},
      {"05 00 00", "der: trailing data at offset 2"},
      {"A0 80 05 00 00", "der: malformed end-of-contents at offset 4"},
  };
  for (const auto& c : cases) {
    auto r = ToDer(H(c.ber));
    ASSERT_FALSE(r) << c.ber;
    EXPECT_EQ(r.error().message, c.message) << c.ber;
  }
}

}  // namespace
}  // namespace mw::common::der
