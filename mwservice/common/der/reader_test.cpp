#include "mwservice/common/der/reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

#include "mwservice/common/der/der_test_support.h"
#include "mwservice/common/der/writer.h"

namespace mw::common::der {
namespace {

using testing::H;
using testing::Hex;

// A signer-information shape: version, issuer and serial, digest algorithm, [0] IMPLICIT
// attributes, signature algorithm, signature, and an optional [1] that is absent.
Bytes SignerInfo() {
  Writer w;
  w.Sequence([](Writer& s) {
    s.WriteInteger(1);
    s.Sequence([](Writer& ias) {
      ias.Sequence([](Writer& name) {
        name.SetOf([](Writer& rdn) {
          rdn.Sequence([](Writer& atv) {
            atv.WriteOid(Oid::Literal("2.5.4.3"));
            atv.WriteText(kUtf8String, "测试");
          });
        });
      });
      ias.WriteInteger(Integer::FromUnsigned(H("80 01")));
    });
    s.Sequence([](Writer& alg) { alg.WriteOid(Oid::Literal("1.2.156.10197.1.401")); });
    s.SetOf(Tag::Context(0, true), [](Writer& attrs) {
      attrs.Sequence([](Writer& a) {
        a.WriteOid(Oid::Literal("1.2.840.113549.1.9.5"));
        a.SetOf([](Writer& v) { v.WriteTime(Time{2026, 12, 15, 11, 49, 23, 0, 480}); });
      });
      attrs.Sequence([](Writer& a) {
        a.WriteOid(Oid::Literal("1.2.840.113549.1.9.3"));
        a.SetOf([](Writer& v) { v.WriteOid(Oid::Literal("1.2.840.113549.1.7.1")); });
      });
    });
    s.Sequence([](Writer& alg) { alg.WriteOid(Oid::Literal("1.2.156.10197.1.501")); });
    s.WriteOctetString(H("DE AD BE EF"));
  });
  return std::move(w).Finish().value();
}

TEST(DerReader, ReadsTypedFieldsAndKeepsRawBytes) {
  const Bytes der = SignerInfo();
  Reader top(der);
  auto si = top.Sequence();
  ASSERT_TRUE(si) << si.error();
  EXPECT_EQ(si->ReadInt64().value(), 1);

  auto ias = si->Next(kSequenceTag);
  ASSERT_TRUE(ias);
  auto iasr = top.Into(*ias);
  ASSERT_TRUE(iasr);
  auto issuer = iasr->Next(kSequenceTag);
  ASSERT_TRUE(issuer);
  auto serial = iasr->ReadInteger();
  ASSERT_TRUE(serial);
  EXPECT_EQ(Hex(serial->Content()), "00 80 01");
  EXPECT_TRUE(iasr->ExpectEnd());

  // The issuer's name, read into and written back from its raw bytes, is unchanged.
  auto name = iasr->Into(*issuer);
  auto rdn = name->Set();
  auto atv = rdn->Sequence();
  EXPECT_EQ(atv->ReadOid().value().ToText(), "2.5.4.3");
  EXPECT_EQ(atv->ReadText().value(), "测试");
  Writer again;
  again.Sequence([&](Writer& s) { s.WriteRaw(issuer->raw); });
  EXPECT_EQ(Hex(ByteView(std::move(again).Finish().value()).subspan(2)), Hex(issuer->raw));

  auto digest = si->Sequence();
  EXPECT_EQ(digest->ReadOid().value(), Oid::Literal("1.2.156.10197.1.401"));
  EXPECT_TRUE(digest->AtEnd());

  // Signed attributes: sorted on writing (content type before signing time), and their raw
  // bytes re-tagged as a SET are the bytes a signature covers.
  auto attrs = si->Optional(Tag::Context(0, true));
  ASSERT_TRUE(attrs && *attrs);
  auto ar = si->Into(**attrs);
  auto first = ar->Sequence();
  EXPECT_EQ(first->ReadOid().value().ToText(), "1.2.840.113549.1.9.3");
  auto second = ar->Sequence();
  EXPECT_EQ(second->ReadOid().value().ToText(), "1.2.840.113549.1.9.5");
  auto values = second->Set();
  auto when = values->ReadTime();
  ASSERT_TRUE(when);
  EXPECT_EQ(when->offset_minutes, 480);
  auto signed_bytes = Retag((*attrs)->raw, kSetTag);
  ASSERT_TRUE(signed_bytes);
  EXPECT_EQ((*signed_bytes)[0], 0x31);
  EXPECT_EQ(Hex(ByteView(*signed_bytes).subspan(1)), Hex((*attrs)->raw.subspan(1)));

  EXPECT_TRUE(si->Sequence());
  EXPECT_EQ(Hex(si->ReadOctetString().value()), "DE AD BE EF");
  auto absent = si->Optional(Tag::Context(1, true));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_TRUE(si->ExpectEnd());
  EXPECT_TRUE(top.ExpectEnd());
}

TEST(DerReader, OffsetsOfFaultsPointIntoTheWholeInput) {
  // SEQUENCE { INTEGER 1, SEQUENCE { INTEGER 00 05 } }: the padded INTEGER starts at byte 7.
  const Bytes der = H("30 09 02 01 01 30 04 02 02 00 05");
  Reader top(der);
  auto s = top.Sequence();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->ReadInteger());
  auto inner = s->Sequence();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->Offset(), 7u);
  auto bad = inner->ReadInteger();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "der: INTEGER not minimally encoded at offset 7");

  Reader wrong(der);
  auto e = wrong.ReadInteger();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "der: unexpected SEQUENCE, want INTEGER at offset 0");
  // A refused element is not consumed.
  EXPECT_TRUE(wrong.Sequence());
}

TEST(DerReader, IsStrictDer) {
  struct {
    const char* der;
    const char* message;
  } cases[] = {
      {"30 80 05 00 00 00", "der: indefinite length in DER at offset 0"},
      {"04 81 03 01 02 03", "der: non-minimal length at offset 0"},
      {"04 82 00 80", "der: non-minimal length at offset 0"},
      {"30 03 02 01", "der: length exceeds input at offset 0"},
      {"00 00", "der: unexpected end-of-contents at offset 0"},
  };
  for (const auto& c : cases) {
    Bytes der = H(c.der);
    Reader r(der);
    auto e = r.Next();
    ASSERT_FALSE(e) << c.der;
    EXPECT_EQ(e.error().message, c.message);
  }
  struct {
    const char* der;
    std::function<bool(Reader&)> read;
  } typed[] = {
      {"01 02 00 00", [](Reader& r) { return bool(r.ReadBoolean()); }},
      {"05 01 00", [](Reader& r) { return bool(r.ReadNull()); }},
      {"06 00", [](Reader& r) { return bool(r.ReadOid()); }},
      {"06 02 2A 86", [](Reader& r) { return bool(r.ReadOid()); }},
      {"03 00", [](Reader& r) { return bool(r.ReadBitString()); }},
      {"03 02 08 00", [](Reader& r) { return bool(r.ReadBitString()); }},
      {"02 09 01 00 00 00 00 00 00 00 00", [](Reader& r) { return bool(r.ReadInt64()); }},
      {"24 03 04 01 61", [](Reader& r) { return bool(r.ReadOctetString()); }},
      {"04 01 61", [](Reader& r) { return bool(r.ReadText()); }},
      {"0C 01 FF", [](Reader& r) { return bool(r.ReadText()); }},
      {"04 01 61", [](Reader& r) { return bool(r.ReadTime()); }},
      {"02 01 01", [](Reader& r) { return bool(r.Sequence()); }},
      {"", [](Reader& r) { return bool(r.Next()); }},
  };
  for (const auto& c : typed) {
    Bytes der = H(c.der);
    Reader r(der);
    EXPECT_FALSE(c.read(r)) << c.der;
  }
  Bytes ok = H("01 01 01 03 02 04 F0 81 01 07");
  Reader r(ok);
  EXPECT_TRUE(r.ReadBoolean().value());  // BER TRUE reads as TRUE
  EXPECT_EQ(r.ReadBitString().value(), (BitString{{0xF0}, 4}));
  EXPECT_EQ(Hex(r.ReadOctetString(Tag::Context(1, false)).value()), "07");
}

TEST(DerReader, Int32HoldsExactlyTheSigned32BitRange) {
  struct {
    const char* der;
    std::optional<int32_t> value;
  } cases[] = {
      {"02 04 7F FF FF FF", INT32_MAX},
      {"02 04 80 00 00 00", INT32_MIN},
      {"02 05 00 80 00 00 00", std::nullopt},
      {"02 05 FF 7F FF FF FF", std::nullopt},
  };
  for (const auto& c : cases) {
    Bytes der = H(c.der);
    Reader r(der);
    auto v = r.ReadInt32();
    if (c.value) {
      EXPECT_EQ(v.value(), *c.value) << c.der;
    } else {
      ASSERT_FALSE(v) << c.der;
      EXPECT_EQ(v.error().message, "der: INTEGER does not fit in 32 bits at offset 0");
    }
  }
}

TEST(DerReader, NestingLimitAppliesToReadersToo) {
  // DER nested past the limit is refused when walked, not only when converted from BER.
  Bytes der = H("05 00");
  for (int i = 0; i < kMaxDepth + 1; ++i) {
    Bytes outer = {0xA1, static_cast<uint8_t>(der.size())};
    if (der.size() >= 128) outer = {0xA1, 0x81, static_cast<uint8_t>(der.size())};
    outer.insert(outer.end(), der.begin(), der.end());
    der = outer;
  }
  Reader r(der);
  Result<Reader> level = r.Explicit(1);
  int depth = 1;
  while (level && !level->NextIs(Tag::Univ(kNull))) {
    level = level->Explicit(1);
    ++depth;
  }
  ASSERT_FALSE(level);
  EXPECT_EQ(depth, kMaxDepth + 1);
  EXPECT_NE(level.error().message.find("nesting too deep"), std::string::npos);
}

}  // namespace
}  // namespace mw::common::der
