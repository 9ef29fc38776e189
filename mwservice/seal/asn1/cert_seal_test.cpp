// GM and GB seals made independently: by `openssl asn1parse -genconf` and `openssl dgst`, and
// by the test seal maker with its variants, each file walked by `openssl asn1parse` as well.

#include <gtest/gtest.h>

#include <regex>

#include "mwservice/seal/asn1/cert_seal.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/seal_test_support.h"
#include "testing/sealmaker/sealmaker.h"
#include "testing/support/test_env.h"

namespace mw::seal::asn1 {
namespace {

using namespace testing;
using std::chrono::seconds;

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The genconf text of a GM (version 1) or GB (version 4) seal; `root` picks the whole seal or
// the part the maker signs.
std::string Genconf(bool gb, const std::string& root, const std::string& sig) {
  const Pki& pki = Pki::Get();
  std::string text = gb ? R"(asn1=SEQUENCE:ROOT
[seal]
info=SEQUENCE:info
cert=FORMAT:HEX,OCTETSTRING:MAKER
alg=OID:1.2.156.10197.1.501
sig=FORMAT:HEX,BITSTRING:SIG
[info]
header=SEQUENCE:header
esid=IA5STRING:GB-0004
property=SEQUENCE:property
picture=SEQUENCE:picture
ext=SEQUENCE:exts
[header]
id=IA5STRING:ES
version=INTEGER:4
vid=IA5STRING:Vendor
[property]
type=INTEGER:2
name=FORMAT:UTF8,UTF8String:财务专用章
certlisttype=INTEGER:1
certs=SEQUENCE:certs
create=GENTIME:20261201080000+0800
start=GENTIME:20261201080000+0800
end=GENTIME:20271201075959+0800
)"
                        : R"(asn1=SEQUENCE:ROOT
[seal]
info=SEQUENCE:info
sign=SEQUENCE:signinfo
[tbs]
info=SEQUENCE:info
cert=FORMAT:HEX,OCTETSTRING:MAKER
alg=OID:1.2.156.10197.1.501
[signinfo]
cert=FORMAT:HEX,OCTETSTRING:MAKER
alg=OID:1.2.156.10197.1.501
sig=FORMAT:HEX,BITSTRING:SIG
[info]
header=SEQUENCE:header
esid=IA5STRING:GM-0001
property=SEQUENCE:property
picture=SEQUENCE:picture
ext=EXPLICIT:0,SEQUENCE:exts
[header]
id=IA5STRING:ES
version=INTEGER:1
vid=IA5STRING:Vendor
[property]
type=INTEGER:1
name=FORMAT:UTF8,UTF8String:合同专用章
certs=SEQUENCE:certs
create=UTCTIME:261201000000Z
start=UTCTIME:261201000000Z
end=UTCTIME:271201000000Z
)";
  text += R"([certs]
c1=FORMAT:HEX,OCTETSTRING:HOLDER
[picture]
type=IA5STRING:png
data=FORMAT:HEX,OCTETSTRING:89504e470d0a1a0a
width=INTEGER:40
height=INTEGER:30
[exts]
e1=SEQUENCE:ext1
[ext1]
id=OID:1.2.156.112586.9.1
critical=BOOLEAN:TRUE
value=FORMAT:HEX,OCTETSTRING:0102
)";
  text = Replace(text, "ROOT", root);
  text = Replace(text, "MAKER", Hex(pki.maker));
  text = Replace(text, "HOLDER", Hex(pki.holder));
  return Replace(text, "SIG", sig);
}

struct OpensslSeal {
  Bytes der;
  Bytes signature;
};

OpensslSeal MakeWithOpenssl(const Scratch& dir, bool gb) {
  dir.Write("tbs.cnf", Genconf(gb, gb ? "info" : "tbs", "00"));
  dir.Run("openssl asn1parse -genconf tbs.cnf -out signed.der -noout");
  OpensslSeal s;
  s.signature = dir.Sign(Pki::Get().makerKey, dir.Read("signed.der"), "1234567812345678");
  dir.Write("seal.cnf", Genconf(gb, "seal", Hex(s.signature)));
  dir.Run("openssl asn1parse -genconf seal.cnf -out seal.der -noout");
  s.der = dir.Read("seal.der");
  return s;
}

const char* const kGmDump = R"(GM:SeSeal{
    SealInfo{
        Header{
            ID: ES,
            Version: 1,
            Vid: Vendor,
        },
        EsID: GM-0001,
        Property{
            Type: 1,
            Name: 合同专用章,
            CertList: [
                HOLDER,
            ],
            CreateDate: 2026-12-01 08:00:00 +0800 CST,
            ValidStart: 2026-12-01 08:00:00 +0800 CST,
            ValidEnd: 2027-12-01 08:00:00 +0800 CST,
        },
        Picture{
            Type: png,
            Data: 89504e470d0a1a0a,
            Width: 40,
            Height: 30,
        },
        ExtDatas{
            ExtData{
                ExtId: 1.2.156.112586.9.1,
                Critical: true,
                ExtValue: 0102,
            },
        }
    },
    SignInfo{
        Cert: MAKER,
        SignatureAlgorithm: 1.2.156.10197.1.501,
        SignData: SIG,
    }
}
)";

const char* const kGbDump = R"(GB:SeSeal{
    SealInfo{
        Header{
            ID: ES,
            Version: 4,
            Vid: Vendor,
        },
        EsID: GB-0004,
        Property{
            Type: 2,
            Name: 财务专用章,
            CertListType: 1,
            CertList: [
                HOLDER,
            ],
            CreateDate: 2026-12-01 00:00:00 +0000 UTC,
            ValidStart: 2026-12-01 00:00:00 +0000 UTC,
            ValidEnd: 2027-11-30 23:59:59 +0000 UTC,
        },
        Picture{
            Type: png,
            Data: 89504e470d0a1a0a,
            Width: 40,
            Height: 30,
        },
        ExtDatas{
            ExtData{
                ExtId: 1.2.156.112586.9.1,
                Critical: true,
                ExtValue: 0102,
            },
        }
    },
    Cert: MAKER,
    SignatureAlgorithm: 1.2.156.10197.1.501,
    SignData: SIG,
}
)";

TEST(CertSeal, OpensslMadeSealsParsePrintAndVerify) {
  const Pki& pki = Pki::Get();
  Scratch dir;
  struct Case {
    bool gb;
    const char* zone;
    const char* format;
    const char* dump;
    const char* sn;
  };
  for (const Case& c : {Case{false, "Asia/Shanghai", "GM", kGmDump, "GM-0001"},
                        Case{true, "UTC", "GB", kGbDump, "GB-0004"}}) {
    SCOPED_TRACE(c.format);
    mw::testing::support::ScopedTz zone(c.zone);
    OpensslSeal made = MakeWithOpenssl(dir, c.gb);
    auto seal = ParseSeal(made.der);
    ASSERT_TRUE(seal) << seal.error();
    const SealParser& s = **seal;
    EXPECT_EQ(s.GetFormatType(), c.format);
    EXPECT_EQ(s.GetSealSn(), c.sn);
    EXPECT_EQ(s.GetVid(), "Vendor");
    EXPECT_EQ(s.GetSignAlg(), "1.2.156.10197.1.501");
    EXPECT_EQ(s.GetIssuerCert().value(), B64(pki.maker));
    EXPECT_EQ(s.GetUserCerts().value(), std::vector<std::string>{B64(pki.holder)});
    EXPECT_EQ(s.GetSignature().value(), made.signature);
    EXPECT_EQ(s.GetEncode().value(), made.der);
    EXPECT_EQ(s.GetSealB64().value(), B64(made.der));
    PictureInfo pic = s.GetPictureInfo();
    EXPECT_EQ(pic.Type, "png");
    EXPECT_EQ(pic.Width, 40);
    EXPECT_EQ(pic.Height, 30);
    // Times come back in the local zone, whatever zone the seal wrote.
    EXPECT_EQ(s.GetStartTime()->offset_minutes, c.gb ? 0 : 480);
    EXPECT_EQ(s.GetStartTime()->ToUnixSeconds(), T(2026, 12, 1, 0, 0, 0).ToUnixSeconds());

    std::string want = Replace(c.dump, "HOLDER", Hex(pki.holder));
    want = Replace(want, "MAKER", Hex(pki.maker));
    EXPECT_EQ(s.String(), Replace(want, "SIG", Hex(made.signature)));

    SealVerifyOptions o;
    o.Time = T(2027, 1, 1, 0, 0, 0).ToSystemTime();
    o.SignerCert = B64(pki.holder);
    EXPECT_TRUE(VerifySeal(made.der, &o)) << VerifySeal(made.der, &o).error();
    o.SignerCert = B64(pki.other);
    EXPECT_EQ(VerifySeal(made.der, &o).error().What(), "印章不被签章人持有");
    // The base64 texts are compared as texts: a line break makes another holder.
    std::string wrapped = B64(pki.holder);
    wrapped.insert(64, "\n");
    o.SignerCert = wrapped;
    EXPECT_EQ(VerifySeal(made.der, &o).error().What(), "印章不被签章人持有");
  }
}

mw::testing::sealmaker::SealSpec Spec(bool gb) {
  const Pki& pki = Pki::Get();
  mw::testing::sealmaker::SealSpec s;
  s.gb = gb;
  s.version = gb ? 4 : 1;
  s.certs = {pki.holder};
  s.makerCert = pki.maker;
  s.create = s.start = T(2026, 12, 1, 0, 0, 0);
  s.end = T(2027, 12, 1, 0, 0, 0);
  s.extensions =
      std::vector<mw::testing::sealmaker::Extension>{{"1.2.156.112586.9.1", true, {1, 2}}};
  return s;
}

// Tag lines of `openssl asn1parse`: "IA5STRING :ES", "UTCTIME :261201000000Z", ...
std::string Types(const std::string& dump) {
  std::string out;
  static const std::regex line(R"(prim:\s+(\S+(?: \S+)?)\s+:?([^\n]*))");
  for (std::sregex_iterator it(dump.begin(), dump.end(), line), end; it != end; ++it) {
    out += (*it)[1].str();
    out += ' ';
  }
  return out;
}

TEST(CertSeal, Variants) {
  const Pki& pki = Pki::Get();
  Scratch dir;
  struct Case {
    const char* name;
    bool gb;
    std::function<void(mw::testing::sealmaker::SealSpec&)> change;
    std::string id = "1234567812345678";
    std::function<void(Bytes&)> after = {};
    const char* verifyError = nullptr;  // none: verifies
    const char* dumpHas = nullptr;      // a type that openssl must see
  };
  const std::vector<Case> cases = {
      {"GM as made", false, [](auto&) {}, "1234567812345678", {}, nullptr, "UTCTIME"},
      {"GB as made", true, [](auto&) {}, "1234567812345678", {}, nullptr, "GENERALIZEDTIME"},
      {"PrintableString name",
       false,
       [](auto& s) {
         s.name = "Contract Seal";
         s.nameType = common::der::kPrintableString;
       },
       "1234567812345678",
       {},
       nullptr,
       "PRINTABLESTRING"},
      {"UTCTime in a GB seal",
       true,
       [](auto& s) { s.timeType = common::der::kUtcTime; },
       "1234567812345678",
       {},
       nullptr,
       "UTCTIME"},
      {"GeneralizedTime with an offset in a GM seal",
       false,
       [](auto& s) {
         s.timeType = common::der::kGeneralizedTime;
         s.start = T(2026, 12, 1, 8, 0, 0, 480);
       },
       "1234567812345678",
       {},
       nullptr,
       "GENERALIZEDTIME"},
      {"GM extension without Critical", false,
       [](auto& s) { (*s.extensions)[0].critical.reset(); }},
      {"GB extension without Critical", true, [](auto& s) { (*s.extensions)[0].critical.reset(); }},
      {"no extensions", false, [](auto& s) { s.extensions.reset(); }},
      {"signature with unused bits", false, [](auto& s) { s.unusedBits = 3; }},
      {"trailing byte", true, [](auto&) {}, "1234567812345678", [](Bytes& b) { b.push_back(0); }},
      {"unknown signature identifier",
       false,
       [](auto& s) { s.alg = "1.2.3.4"; },
       "1234567812345678",
       {},
       "SM2算法证书仅支持SM3_SM2"},
      {"byte flipped in EsealInfo", false, [](auto&) {}, "1234567812345678",
       [](Bytes& b) {
         const Bytes png = {0x89, 'P', 'N', 'G'};
         auto at = std::search(b.begin(), b.end(), png.begin(), png.end());
         ASSERT_NE(at, b.end());
         at[1] ^= 1;
       },
       "签名验证失败"},
      {"empty SM2 id", true, [](auto&) {}, "", {}, "签名验证失败"},
      {"GM signed with the RSA maker's key under an SM2 certificate",
       false,
       [](auto& s) { s.alg = "1.2.840.113549.1.1.11"; },
       "1234567812345678",
       {},
       "SM2算法证书仅支持SM3_SM2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mw::testing::sealmaker::SealSpec spec = Spec(c.gb);
    c.change(spec);
    Bytes der = mw::testing::sealmaker::Make(
        spec, [&](const Bytes& tbs) { return dir.Sign(pki.makerKey, tbs, c.id); });
    // What the maker wrote is walked by openssl; the alterations come after.
    std::string dump = dir.Asn1Parse(der);
    ASSERT_NE(dump, "");
    if (c.dumpHas) {
      EXPECT_NE(Types(dump).find(c.dumpHas), std::string::npos) << dump;
    }
    if (c.after) c.after(der);

    auto seal = ParseSeal(der);
    ASSERT_TRUE(seal) << seal.error();
    EXPECT_EQ((*seal)->GetFormatType(), c.gb ? "GB" : "GM");
    EXPECT_EQ((*seal)->GetSealName(), spec.name);
    auto enc = (*seal)->GetEncode().value();
    EXPECT_TRUE(std::equal(enc.begin(), enc.end(), der.begin())) << "received bytes handed out";
    EXPECT_EQ((*seal)->String().substr(0, 11), c.gb ? "GB:SeSeal{\n" : "GM:SeSeal{\n");
    auto* record = dynamic_cast<const MakerSignedSeal*>(seal->get());
    if (spec.extensions) {
      ASSERT_TRUE(record->SealInfo.ExtDatas);
      EXPECT_EQ((*record->SealInfo.ExtDatas)[0].Critical,
                (*spec.extensions)[0].critical.value_or(false));
    } else {
      EXPECT_FALSE(record->SealInfo.ExtDatas);
      EXPECT_NE(record->String().find("        ExtDatas{\n        }\n"), std::string::npos);
    }

    auto verified = (*seal)->VerifySignature();
    if (c.verifyError) {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().What(), c.verifyError);
    } else {
      EXPECT_TRUE(verified) << verified.error();
    }
  }
}

TEST(CertSeal, UnreadableSealsNameWhatFailed) {
  auto sign = [](const Bytes&) { return Bytes{0x30, 0}; };
  mw::testing::sealmaker::SealSpec big = Spec(true);
  big.version = int64_t{1} << 32;
  mw::testing::sealmaker::SealSpec digests = Spec(true);
  digests.certDigests = true;
  Bytes truncated = mw::testing::sealmaker::Make(Spec(false), sign);
  truncated.resize(truncated.size() / 2);
  Bytes deep = {0x05, 0x00};
  for (int i = 0; i < 70; ++i) {
    Bytes outer;
    common::der::AppendTag(outer, common::der::kSequenceTag);
    common::der::AppendLength(outer, deep.size());
    outer.insert(outer.end(), deep.begin(), deep.end());
    deep = std::move(outer);
  }

  struct Case {
    const char* name;
    Bytes der;
    const char* has;
  };
  for (const Case& c :
       {Case{"INTEGER beyond 32 bits", mw::testing::sealmaker::Make(big, sign),
             "GB seal: Header: der: INTEGER does not fit in 32 bits"},
        Case{"certificate digests", mw::testing::sealmaker::Make(digests, sign),
             "GB seal: Property: CertList holds certificate digests (CertListType 1)"},
        Case{"length past the end", truncated, "GB seal: der: "},
        Case{"nesting too deep", deep, "GB seal: "},
        Case{"empty", Bytes{}, "GB seal: der: missing element"}}) {
    SCOPED_TRACE(c.name);
    auto seal = ParseSeal(c.der);
    ASSERT_FALSE(seal);
    EXPECT_NE(seal.error().What().find(c.has), std::string::npos) << seal.error();
  }
}

TEST(CertSeal, FormatTagsAreExact) {
  Bytes gm = mw::testing::sealmaker::Make(Spec(false), [](const Bytes&) { return Bytes{1}; });
  EXPECT_TRUE(ParseSealFormat(gm, "GM"));
  EXPECT_FALSE(ParseSealFormat(gm, "GB"));
  EXPECT_EQ(ParseSealFormat(gm, "gm").error().What(), "不支持的印章格式类型:gm");
  EXPECT_EQ(ParseSealFormat(gm, "P7").error().What(), "不支持的印章格式类型:P7");
  EXPECT_FALSE(ParseSealB64("not base64!"));
}

TEST(CertSeal, ValidityBoundsAreInclusiveInEveryZone) {
  const Pki& pki = Pki::Get();
  Scratch dir;
  // The GB seal states its bounds at +0800, the GM seal in UTC.
  mw::testing::sealmaker::SealSpec gb = Spec(true);
  gb.start = T(2026, 12, 1, 8, 0, 0, 480);
  gb.end = T(2027, 12, 1, 7, 59, 59, 480);
  mw::testing::sealmaker::SealSpec gm = Spec(false);
  gm.start = T(2026, 12, 1, 0, 0, 0);
  gm.end = T(2027, 11, 30, 23, 59, 59);
  auto sign = [&](const Bytes& tbs) { return dir.Sign(pki.makerKey, tbs, "1234567812345678"); };
  const auto start = T(2026, 12, 1, 0, 0, 0).ToSystemTime();
  const auto end = T(2027, 11, 30, 23, 59, 59).ToSystemTime();
  for (const char* zone : {"Asia/Shanghai", "UTC"}) {
    mw::testing::support::ScopedTz guard(zone);
    for (const mw::testing::sealmaker::SealSpec& spec : {gb, gm}) {
      SCOPED_TRACE(std::string(zone) + (spec.gb ? " GB" : " GM"));
      Bytes der = mw::testing::sealmaker::Make(spec, sign);
      struct At {
        std::chrono::system_clock::time_point time;
        const char* error;
      };
      for (const At& at : {At{start - seconds(1), "印章未生效"}, At{start, nullptr},
                           At{end, nullptr}, At{end + seconds(1), "印章已过期"}}) {
        SealVerifyOptions o;
        o.Time = at.time;
        o.SignerCert = B64(pki.holder);
        auto v = VerifySeal(der, &o);
        if (at.error) {
          ASSERT_FALSE(v);
          EXPECT_EQ(v.error().What(), at.error);
        } else {
          EXPECT_TRUE(v) << v.error();
        }
      }
      std::string local = std::string(zone) == "UTC" ? "2026-12-01 00:00:00 +0000 UTC"
                                                     : "2026-12-01 08:00:00 +0800 CST";
      EXPECT_NE(ParseSeal(der).value()->String().find("ValidStart: " + local + ",\n"),
                std::string::npos);
    }
  }
  // Without options: now, every maker accepted, no holder check.
  EXPECT_TRUE(VerifySeal(mw::testing::sealmaker::Make(gb, sign), nullptr));
  gm.end = T(2026, 1, 1, 0, 0, 0);
  auto expired = VerifySeal(mw::testing::sealmaker::Make(gm, sign), nullptr);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().What(), "印章已过期");
}

// The maker's certificate goes to the given verifier with the seal's issuing time.
TEST(CertSeal, MakerCertificateGoesToTheVerifier) {
  const Pki& pki = Pki::Get();
  struct Refuse : common::provider::CertVerifier {
    std::string seen;
    std::chrono::system_clock::time_point at;
    Status Verify(std::string_view cert, std::chrono::system_clock::time_point t) override {
      seen = cert;
      at = t;
      return Fail("证书已吊销");
    }
  } refuse;
  Bytes der = mw::testing::sealmaker::Make(Spec(false), [](const Bytes&) { return Bytes{1}; });
  SealVerifyOptions o;
  o.CertVerifier = &refuse;
  EXPECT_EQ(VerifySeal(der, &o).error().What(), "证书已吊销");
  EXPECT_EQ(refuse.seen, B64(pki.maker));
  EXPECT_EQ(refuse.at, T(2026, 12, 1, 0, 0, 0).ToSystemTime());
}

}  // namespace
}  // namespace mw::seal::asn1
