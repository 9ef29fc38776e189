#include <gtest/gtest.h>
#include <optional>

#include <cstdlib>
#include <ctime>

#include "mwservice/common/der/der_test_support.h"
#include "mwservice/common/der/oid.h"
#include "mwservice/common/der/primitives.h"
#include "mwservice/common/der/text.h"
#include "mwservice/common/der/time.h"
#include "testing/support/test_env.h"

namespace mw::common::der {
namespace {

using testing::Ascii;
using testing::H;
using testing::Hex;

TEST(DerOid, TextAndContent) {
  struct {
    const char* text;
    const char* content;
  } cases[] = {
      {"0.0", "00"},
      {"0.39", "27"},
      {"1.0", "28"},
      {"1.2.840.113549.1.7.1", "2A 86 48 86 F7 0D 01 07 01"},
      {"1.2.156.10197.6.1.4.2.2", "2A 81 1C CF 55 06 01 04 02 02"},
      {"1.2.156.10197.1.401.1", "2A 81 1C CF 55 01 83 11 01"},
      {"2.5.29.15", "55 1D 0F"},
      {"2.47", "7F"},
      {"2.48", "81 00"},
      {"2.999.3", "88 37 03"},
      {"1.3.6.1.4.1.18446744073709551615", "2B 06 01 04 01 81 FF FF FF FF FF FF FF FF 7F"},
      // An arc beyond 64 bits, as UUID identifiers use.
      {"2.25.340282366920938463463374607431768211455",
       "69 83 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 7F"},
  };
  for (const auto& c : cases) {
    auto oid = Oid::FromText(c.text);
    ASSERT_TRUE(oid) << c.text << ": " << oid.error();
    EXPECT_EQ(Hex(oid->Content()), Hex(H(c.content))) << c.text;
    auto back = Oid::FromContent(H(c.content));
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->ToText(), c.text);
  }
  for (const char* bad : {"", "1", "1.", ".1", "1..2", "3.1", "1.40", "0.40", "1.02", "01.2",
                          "1.2.a", "1.2.-3", " 1.2", "1.2.840 "}) {
    EXPECT_FALSE(Oid::FromText(bad)) << "'" << bad << "'";
  }
  EXPECT_EQ(Oid::FromText("1.0x").error().message, "der: malformed object identifier \"1.0x\"");
  for (const char* bad : {"", "80 01", "2A 86", "2A 80 01"}) {
    EXPECT_FALSE(Oid::FromContent(H(bad))) << bad;
  }
  EXPECT_LT(Oid::Literal("1.2.3"), Oid::Literal("1.2.4"));
  EXPECT_NE(Oid::Literal("1.2.156.10197.1.401"), Oid::Literal("1.2.156.10197.1.401.1"));
}

TEST(DerInteger, ContentRules) {
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{127}, int64_t{128}, int64_t{-128},
                    int64_t{-129}, int64_t{255}, int64_t{256}, int64_t{-32768}, int64_t{-32769},
                    int64_t{1} << 40, INT64_MIN, INT64_MAX}) {
    Integer i = Integer::FromInt64(v);
    auto parsed = Integer::FromContent(i.Content());
    ASSERT_TRUE(parsed) << v;
    EXPECT_EQ(parsed->ToInt64().value(), v);
    EXPECT_EQ(parsed->IsNegative(), v < 0);
  }
  struct {
    const char* content;
    const char* message;
  } bad[] = {
      {"", "der: empty INTEGER"},
      {"00 01", "der: INTEGER not minimally encoded"},
      {"00 00", "der: INTEGER not minimally encoded"},
      {"FF 80", "der: INTEGER not minimally encoded"},
      {"FF FF", "der: INTEGER not minimally encoded"},
  };
  for (const auto& c : bad) {
    auto r = Integer::FromContent(H(c.content));
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_TRUE(Integer::FromContent(H("00 80")));
  EXPECT_TRUE(Integer::FromContent(H("FF 7F")));
  EXPECT_FALSE(Integer::FromContent(H("01 00 00 00 00 00 00 00 00"))->ToInt64());
}

TEST(DerInteger, UnsignedBytes) {
  // A 32-byte r with the top bit set, and one with leading zeros.
  Bytes high(32, 0x11);
  high[0] = 0x80;
  Integer r = Integer::FromUnsigned(high);
  EXPECT_EQ(r.Content().size(), 33u);
  EXPECT_EQ(r.ToUnsigned().value(), high);
  Bytes low(32, 0x22);
  low[0] = low[1] = 0;
  Integer s = Integer::FromUnsigned(low);
  EXPECT_EQ(s.Content().size(), 30u);
  EXPECT_EQ(s.ToUnsigned().value(), Bytes(low.begin() + 2, low.end()));
  EXPECT_TRUE(Integer::FromUnsigned(Bytes(4, 0)).ToUnsigned().value().empty());
  // A peer that left out the zero octet: negative as DER, its magnitude on request.
  auto negative = Integer::FromContent(high);
  ASSERT_TRUE(negative);
  EXPECT_TRUE(negative->IsNegative());
  EXPECT_FALSE(negative->ToUnsigned());
  EXPECT_EQ(negative->ContentAsUnsigned(), high);
}

TEST(DerTime, DecodeAndEncode) {
  struct {
    uint32_t type;
    const char* text;
    Time want;
  } cases[] = {
      {kUtcTime, "261215034923Z", {2026, 12, 15, 3, 49, 23}},
      {kUtcTime, "500101000000Z", {1950, 1, 1, 0, 0, 0}},
      {kUtcTime, "491231235959Z", {2049, 12, 31, 23, 59, 59}},
      {kUtcTime, "261215114923+0800", {2026, 12, 15, 11, 49, 23, 0, 480}},
      {kGeneralizedTime, "20500101000000Z", {2050, 1, 1, 0, 0, 0}},
      {kGeneralizedTime, "19491231235959-0530", {1949, 12, 31, 23, 59, 59, 0, -330}},
      {kGeneralizedTime, "20240229120000.123456789Z", {2024, 2, 29, 12, 0, 0, 123456789}},
  };
  for (const auto& c : cases) {
    auto t = DecodeTime(c.type, Ascii(c.text), 0);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(*t, c.want) << c.text;
    auto enc = EncodeTimeContent(c.type, *t);
    ASSERT_TRUE(enc);
    EXPECT_EQ(std::string(enc->begin(), enc->end()), c.text);
  }
  // "+0000" is the zero offset and is written back as "Z".
  auto zero = DecodeTime(kUtcTime, Ascii("261215034923+0000"), 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, (Time{2026, 12, 15, 3, 49, 23}));
}

TEST(DerTime, MalformedTimesAreRefused) {
  struct {
    uint32_t type;
    const char* text;
  } cases[] = {
      {kUtcTime, "2612150349Z"},
      {kUtcTime, "261215034923"},
      {kUtcTime, "261315034923Z"},
      {kUtcTime, "260230034923Z"},
      {kUtcTime, "261215244923Z"},
      {kUtcTime, "261215036023Z"},
      {kUtcTime, "261215034960Z"},
      {kUtcTime, "261215034923+08"},
      {kUtcTime, "261215034923+2400"},
      {kUtcTime, "261215034923+0860"},
      {kUtcTime, "261215034923Z0"},
      {kUtcTime, "26121503492 Z"},
      {kUtcTime, "261215034923.5Z"},
      {kUtcTime, "-61215034923Z"},
      {kGeneralizedTime, "20261215034923.Z"},
      {kGeneralizedTime, "20261215034923.1234567891Z"},
      {kGeneralizedTime, "202612150349Z"},
      {kGeneralizedTime, "20250229000000Z"},
      {kGeneralizedTime, ""},
      {kOctetString, "261215034923Z"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DecodeTime(c.type, Ascii(c.text), 7)) << c.text;
  }
  EXPECT_EQ(DecodeTime(kUtcTime, Ascii("2612"), 7).error().message,
            "der: malformed UTCTime at offset 7");
}

TEST(DerTime, Instants) {
  using namespace std::chrono;
  const auto instant = sys_days{2026y / 12 / 15} + 3h + 49min + 23s;
  Time utc = Time::FromSystemTime(instant);
  EXPECT_EQ(utc, (Time{2026, 12, 15, 3, 49, 23}));
  Time east = Time::FromSystemTime(instant, 480);
  EXPECT_EQ(east, (Time{2026, 12, 15, 11, 49, 23, 0, 480}));
  // Just after midnight in a zone behind UTC, the date is the day before.
  Time west = Time::FromSystemTime(sys_days{2027y / 1 / 1} + 2h, -300);
  EXPECT_EQ(west, (Time{2026, 12, 31, 21, 0, 0, 0, -300}));
  for (const Time& t : {utc, east, west}) {
    EXPECT_EQ(t.ToSystemTime(), Time::FromSystemTime(t.ToSystemTime()).ToSystemTime());
  }
  EXPECT_EQ(east.ToSystemTime(), instant);
  EXPECT_EQ(west.ToUnixSeconds(),
            duration_cast<seconds>((sys_days{2027y / 1 / 1} + 2h).time_since_epoch()).count());
  EXPECT_EQ(Time::FromSystemTime(system_clock::time_point{}), (Time{1970, 1, 1}));
  // Years the clock cannot hold keep their order at its ends.
  EXPECT_EQ((Time{1, 1, 1}).ToSystemTime(), system_clock::time_point::min());
  EXPECT_EQ((Time{9999, 12, 31, 23, 59, 59, 999999999}).ToSystemTime(),
            system_clock::time_point::max());
  EXPECT_EQ((Time{9999, 12, 31}).ToUnixSeconds(), 253402214400);
}

// The machine's zone decides the offset: eight hours ahead under China time, "Z" under UTC.
TEST(DerTime, LocalZone) {
  using namespace std::chrono;
  std::optional<mw::testing::support::ScopedTz> zone;
  const auto instant = sys_days{2026y / 12 / 15} + 3h + 49min + 23s;
  auto local = [&](const char* tz) {
    zone.emplace(tz);
    auto der = EncodeTime(Time::InLocalZone(instant));
    return der ? std::string(der->begin() + 2, der->end()) : der.error().message;
  };
  EXPECT_EQ(local("CST-8"), "261215114923+0800");
  EXPECT_EQ(local("UTC0"), "261215034923Z");
  EXPECT_EQ(local("EST5"), "261214224923-0500");
  EXPECT_EQ(local("IST-5:30"), "261215091923+0530");
  // The same conversion of a stored time, also for years the clock cannot hold.
  zone.emplace("CST-8");
  EXPECT_EQ((Time{2026, 12, 15, 3, 49, 23, 5}).ToLocalZone(),
            (Time{2026, 12, 15, 11, 49, 23, 5, 480}));
  EXPECT_EQ((Time{9999, 1, 1, 0, 0, 0, 0, -60}).ToLocalZone(), (Time{9999, 1, 1, 9, 0, 0, 0, 480}));
}

TEST(DerText, Types) {
  struct {
    uint32_t type;
    const char* content;
    const char* text;
  } cases[] = {
      {kUtf8String, "E4 B8 AD 41", "中A"},
      {kBmpString, "4E 2D 00 41", "中A"},
      {kBmpString, "D8 3D DE 00", "\xF0\x9F\x98\x80"},
      {kUniversalString, "00 00 4E 2D 00 01 F6 00", "中\xF0\x9F\x98\x80"},
      {kPrintableString, "41 42 20 31", "AB 1"},
      {kPrintableString, "61 40 62", "a@b"},  // read leniently
      {kIa5String, "61 40 62", "a@b"},
      {kNumericString, "31 20 32", "1 2"},
      {kT61String, "C4 E3", "\xC4\xE3"},  // bytes as they stand
      {kGeneralString, "B9 FA", "\xB9\xFA"},
  };
  for (const auto& c : cases) {
    auto t = DecodeText(c.type, H(c.content), 0);
    ASSERT_TRUE(t) << c.content << ": " << t.error();
    EXPECT_EQ(*t, c.text);
  }
  struct {
    uint32_t type;
    const char* content;
  } bad[] = {
      {kUtf8String, "FF"},
      {kUtf8String, "C0 80"},
      {kBmpString, "00"},
      {kBmpString, "D8 3D"},
      {kBmpString, "DE 00"},
      {kBmpString, "D8 3D 00 41"},
      {kUniversalString, "00 11 00 00"},
      {kIa5String, "80"},
      {kNumericString, "41"},
      {kOctetString, "41"},
  };
  for (const auto& c : bad) EXPECT_FALSE(DecodeText(c.type, H(c.content), 0)) << c.content;
  EXPECT_EQ(TextTypeFor("Zavro Test CA (1)"), kPrintableString);
  EXPECT_EQ(TextTypeFor("test@example"), kUtf8String);
  EXPECT_EQ(TextTypeFor("测试"), kUtf8String);
  auto bmp = EncodeTextContent(kBmpString, "中A");
  ASSERT_TRUE(bmp);
  EXPECT_EQ(Hex(*bmp), "4E 2D 00 41");
}

}  // namespace
}  // namespace mw::common::der
