#include "mwservice/common/der/writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "mwservice/common/der/der_test_support.h"

namespace mw::common::der {
namespace {

using testing::Ascii;
using testing::H;
using testing::Hex;

Bytes Write(const std::function<void(Writer&)>& body) {
  Writer w;
  body(w);
  auto out = std::move(w).Finish();
  EXPECT_TRUE(out) << out.error();
  return out.value_or(Bytes{});
}

struct Case {
  const char* name;
  std::function<void(Writer&)> body;
  const char* hex;
};

TEST(DerWriter, EncodingsByteForByte) {
  const Case cases[] = {
      {"INTEGER 0", [](Writer& w) { w.WriteInteger(0); }, "02 01 00"},
      {"INTEGER 127", [](Writer& w) { w.WriteInteger(127); }, "02 01 7F"},
      {"INTEGER 128 takes a zero octet", [](Writer& w) { w.WriteInteger(128); }, "02 02 00 80"},
      {"INTEGER 256", [](Writer& w) { w.WriteInteger(256); }, "02 02 01 00"},
      {"INTEGER -1", [](Writer& w) { w.WriteInteger(-1); }, "02 01 FF"},
      {"INTEGER -128", [](Writer& w) { w.WriteInteger(-128); }, "02 01 80"},
      {"INTEGER -129", [](Writer& w) { w.WriteInteger(-129); }, "02 02 FF 7F"},
      {"INTEGER min", [](Writer& w) { w.WriteInteger(INT64_MIN); },
       "02 08 80 00 00 00 00 00 00 00"},
      {"INTEGER max", [](Writer& w) { w.WriteInteger(INT64_MAX); },
       "02 08 7F FF FF FF FF FF FF FF"},
      {"unsigned with leading zeros and top bit",
       [](Writer& w) { w.WriteInteger(Integer::FromUnsigned(H("00 00 80 01"))); },
       "02 03 00 80 01"},
      {"unsigned empty is zero", [](Writer& w) { w.WriteInteger(Integer::FromUnsigned({})); },
       "02 01 00"},
      {"BOOLEAN TRUE", [](Writer& w) { w.WriteBoolean(true); }, "01 01 FF"},
      {"BOOLEAN FALSE", [](Writer& w) { w.WriteBoolean(false); }, "01 01 00"},
      {"NULL", [](Writer& w) { w.WriteNull(); }, "05 00"},
      {"OID rsadsi", [](Writer& w) { w.WriteOid(Oid::Literal("1.2.840.113549")); },
       "06 06 2A 86 48 86 F7 0D"},
      {"OID 2.999.3", [](Writer& w) { w.WriteOid(Oid::Literal("2.999.3")); }, "06 03 88 37 03"},
      {"OID SM3", [](Writer& w) { w.WriteOid(Oid::Literal("1.2.156.10197.1.401")); },
       "06 08 2A 81 1C CF 55 01 83 11"},
      {"OID commonName", [](Writer& w) { w.WriteOid(Oid::Literal("2.5.4.3")); }, "06 03 55 04 03"},
      {"BIT STRING with 4 unused bits",
       [](Writer& w) { w.WriteBitString(H("0A 3B 5F 29 1C D0"), 4); },
       "03 07 04 0A 3B 5F 29 1C D0"},
      {"BIT STRING unused bits cleared", [](Writer& w) { w.WriteBitString(H("FF"), 3); },
       "03 02 03 F8"},
      {"empty BIT STRING", [](Writer& w) { w.WriteBitString({}); }, "03 01 00"},
      {"OCTET STRING", [](Writer& w) { w.WriteOctetString(H("01 02 03")); }, "04 03 01 02 03"},
      {"VisibleString Jones", [](Writer& w) { w.WriteText(kVisibleString, "Jones"); },
       "1A 05 4A 6F 6E 65 73"},
      {"PrintableString chosen", [](Writer& w) { w.WriteText("Test CA 1"); },
       "13 09 54 65 73 74 20 43 41 20 31"},
      {"UTF8String chosen for '@'", [](Writer& w) { w.WriteText("a@b"); }, "0C 03 61 40 62"},
      {"UTF8String", [](Writer& w) { w.WriteText(kUtf8String, "中"); }, "0C 03 E4 B8 AD"},
      {"BMPString", [](Writer& w) { w.WriteText(kBmpString, "中A"); }, "1E 04 4E 2D 00 41"},
      {"IA5String implicit [1]",
       [](Writer& w) { w.WriteText(kIa5String, "ab", Tag::Context(1, false)); }, "81 02 61 62"},
      {"UTCTime in UTC",
       [](Writer& w) {
         w.WriteTime(Time{2026, 12, 15, 3, 49, 23});
       },
       "17 0D 32 36 31 32 31 35 30 33 34 39 32 33 5A"},
      {"UTCTime with offset",
       [](Writer& w) {
         w.WriteTime(Time{2026, 12, 15, 11, 49, 23, 0, 480});
       },
       "17 11 32 36 31 32 31 35 31 31 34 39 32 33 2B 30 38 30 30"},
      {"GeneralizedTime from 2050",
       [](Writer& w) {
         w.WriteTime(Time{2050, 1, 1, 0, 0, 0});
       },
       "18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A"},
      {"GeneralizedTime before 1950, negative offset",
       [](Writer& w) {
         w.WriteTime(Time{1949, 12, 31, 23, 59, 59, 0, -330});
       },
       "18 13 31 39 34 39 31 32 33 31 32 33 35 39 35 39 2D 30 35 33 30"},
      {"GeneralizedTime fraction without trailing zeros",
       [](Writer& w) {
         w.WriteTime(kGeneralizedTime, Time{1985, 11, 6, 21, 6, 27, 300000000});
       },
       "18 11 31 39 38 35 31 31 30 36 32 31 30 36 32 37 2E 33 5A"},
      {"long form length 128", [](Writer& w) { w.WriteOctetString(Bytes(128, 0xAA)); }, nullptr},
      {"SEQUENCE with [0] EXPLICIT",
       [](Writer& w) {
         w.Sequence([](Writer& s) {
           s.WriteInteger(1);
           s.Explicit(0, [](Writer& e) { e.WriteNull(); });
         });
       },
       "30 07 02 01 01 A0 02 05 00"},
      {"high tag numbers",
       [](Writer& w) {
         w.WritePrimitive(Tag::Context(31, false), {});
         w.WritePrimitive(Tag{TagClass::Application, true, 201}, {});
       },
       "9F 1F 00 7F 81 49 00"},
      {"SET OF sorted by encoding",
       [](Writer& w) {
         w.SetOf([](Writer& s) {
           s.WriteOctetString({});
           s.WriteInteger(2);
           s.WriteInteger(128);
           s.WriteInteger(1);
         });
       },
       "31 0C 02 01 01 02 01 02 02 02 00 80 04 00"},
      {"SET OF under an IMPLICIT tag, raw elements split and sorted",
       [](Writer& w) {
         w.SetOf(Tag::Context(0, true), [](Writer& s) { s.WriteRaw(H("05 00 02 01 07")); });
       },
       "A0 05 02 01 07 05 00"},
      {"SET OF nested sets are sorted by their own encodings",
       [](Writer& w) {
         w.SetOf([](Writer& s) {
           s.SetOf([](Writer& a) {
             a.WriteInteger(9);
             a.WriteInteger(3);
           });
           s.SetOf([](Writer& a) { a.WriteInteger(2); });
         });
       },
       "31 0D 31 03 02 01 02 31 06 02 01 03 02 01 09"},
  };
  for (const auto& c : cases) {
    Bytes got = Write(c.body);
    if (c.hex) {
      EXPECT_EQ(Hex(got), Hex(H(c.hex))) << c.name;
    } else {
      ASSERT_EQ(got.size(), 131u) << c.name;
      EXPECT_EQ(Hex(ByteView(got).first(3)), "04 81 80") << c.name;
    }
  }
}

TEST(DerWriter, LongLengths) {
  EXPECT_EQ(Hex(ByteView(Write([](Writer& w) { w.WriteOctetString(Bytes(256)); })).first(4)),
            "04 82 01 00");
  EXPECT_EQ(Hex(ByteView(Write([](Writer& w) { w.WriteOctetString(Bytes(0x10000)); })).first(5)),
            "04 83 01 00 00");
  EXPECT_EQ(Hex(Write([](Writer& w) { w.WriteOctetString(Bytes(127)); })).substr(0, 5), "04 7F");
}

TEST(DerWriter, FirstFailureIsReported) {
  const std::function<void(Writer&)> bad[] = {
      [](Writer& w) { w.WriteText(kPrintableString, "a@b"); },
      [](Writer& w) { w.WriteText(kIa5String, "中"); },
      [](Writer& w) { w.WriteText(kUtf8String, "\xFF"); },
      [](Writer& w) { w.WriteText(kBmpString, "\xF0\x9F\x98\x80"); },
      [](Writer& w) {
        w.WriteTime(kUtcTime, Time{2050, 1, 1});
      },
      [](Writer& w) {
        w.WriteTime(Time{2026, 2, 30});
      },
      [](Writer& w) { w.WriteBitString({}, 1); },
      [](Writer& w) { w.WriteBitString(H("00"), 8); },
      [](Writer& w) { w.WriteRaw(H("30 05 02")); },
      [](Writer& w) { w.WriteOid(Oid()); },
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    Writer w;
    // A failure deep inside a structure reaches the outermost writer.
    w.Sequence([&](Writer& s) { s.SetOf([&](Writer& t) { bad[i](t); }); });
    EXPECT_FALSE(std::move(w).Finish()) << "case " << i;
  }
  Writer w;
  w.WriteText(kPrintableString, "a@b");
  w.WriteText(kIa5String, "中");
  auto r = std::move(w).Finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "der: text cannot be written as PrintableString");
}

TEST(DerWriter, RetagKeepsContent) {
  Bytes attrs = Write(
      [](Writer& w) { w.SetOf(Tag::Context(0, true), [](Writer& s) { s.WriteInteger(5); }); });
  auto set = Retag(attrs, kSetTag);
  ASSERT_TRUE(set);
  EXPECT_EQ(Hex(*set), "31 03 02 01 05");
  EXPECT_FALSE(Retag(H("31 03 02 01 05 00"), kSetTag));
  EXPECT_FALSE(Retag(H("31 04 02 01"), kSetTag));
  std::vector<Bytes> elems = {H("04 01 02"), Ascii("\x02\x01\x01"), H("04 00")};
  SortSetOf(elems);
  EXPECT_EQ(Hex(elems[0]), "02 01 01");
  EXPECT_EQ(Hex(elems[1]), "04 00");
}

}  // namespace
}  // namespace mw::common::der
