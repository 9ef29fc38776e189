// TX seals from Create, checked by the openssl command line and read back; the holder bindings
// against certificates of every kind; serial numbers under threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "mwservice/middleware/certificate.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/seal_test_support.h"
#include "mwservice/seal/asn1/seal_tx.h"
#include "mwservice/seal/asn1/x509_name.h"
#include "testing/support/test_env.h"

namespace mw::seal::asn1 {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::system_clock;

const std::string kGif = std::string("GIF89a\x01\x00\x01\x00", 10);
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\x00\x00", 10);

std::string B64s(const std::string& s) { return common::Base64Encode(s); }

TxSealParam Param(const std::string& picture) {
  TxSealParam p;
  p.UserName = "张三";
  p.SealName = "合同章";
  p.Holder = "张三";
  p.SealPicWidth = 42;
  p.SealPicHeight = 40;
  p.InputTransPicB64 = B64s(picture);
  p.CertB64 = B64(Pki::Get().holder);
  p.CertIdType = 1;
  p.CertIdName = "GOrCN";
  return p;
}

const system_clock::time_point kNow = T(2026, 12, 15, 4, 30, 12).ToSystemTime() + milliseconds(345);

std::string Squeeze(const std::string& s) { return std::regex_replace(s, std::regex(" +"), " "); }

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The signed part as openssl's walk places it: the first element one level down.
Bytes TbsByOpenssl(const std::string& dump, const Bytes& der) {
  std::smatch m;
  if (!std::regex_search(dump, m, std::regex(R"((\d+):d=1\s+hl=(\d+)\s+l=\s*(\d+))"))) return {};
  size_t at = std::stoul(m[1]), len = std::stoul(m[2]) + std::stoul(m[3]);
  return Bytes(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + len));
}

const char* const kTxDump = R"(TX:SealData{
    TBSSealData{
        Version: 1,
        SerialNumber: SERIAL,
        SignatureAlgorithm{
            Algorithm: 1.3.14.3.2.26,
            Parameters: ,
        },
        SealVersion: 1,
        SealType: 1,
        SealIdentifier: 合同章1797309012,
        SealName: 合同章,
        SealIssuer: CN=Zavro,C=CN,
        SealUser: CN=张三,C=CN,
        SealHolder: CN=张三,C=CN,
        CertBinding{
            CertBindingType: 1,
            CertBindingValue: 300d060355042a1306472d30303031,
        },
        IssuerTime: 2026-12-15 04:30:12 +0000 UTC,
        SealPic{
            Width: 42,
            Height: 40,
            Type: gif,
            Picture: 47494638396101000100,
        },
        Extensions{
        }
    }
    SignatureAlgorithm{
        Algorithm: 1.3.14.3.2.26,
        Parameters: ,
    },
    SignatureValue: SIG,
}
)";

TEST(TxSeal, CreateIsSeenByOpensslAndReadsBack) {
  const Pki& pki = Pki::Get();
  Scratch dir;
  SealTxCreator creator([] { return kNow; });
  struct Case {
    const char* zone;
    std::string picture;
    const char* type;
    bool dated;
    const char* holderName;
  };
  const std::string id = "110101199001011234", phone = "13800138000";
  const std::string holderWithItems = "2.5.4.1=#1312" + Hex(Bytes(id.begin(), id.end())) +
                                      ",2.5.4.20=#130b" + Hex(Bytes(phone.begin(), phone.end())) +
                                      ",CN=张三,C=CN";
  for (const Case& c : {Case{"UTC", kGif, "gif", false, "CN=张三,C=CN"},
                        Case{"Asia/Shanghai", kPng, "png", true, holderWithItems.c_str()}}) {
    SCOPED_TRACE(c.type);
    mw::testing::support::ScopedTz zone(c.zone);
    TxSealParam p = Param(c.picture);
    if (c.dated) {
      p.EnableDate = "20261201";
      p.DisableDate = "20271201";
      p.Phone = phone;
      p.IDCard = id;
    }
    Bytes der = creator.Create(p).value();

    std::string dump = dir.Asn1Parse(der);
    std::string flat = Squeeze(dump);
    EXPECT_EQ(Count(flat, "prim: OBJECT :sha1"), 2u) << dump;
    EXPECT_NE(flat.find("prim: UTCTIME :261215043012Z"), std::string::npos) << dump;
    EXPECT_NE(flat.find(std::string("prim: IA5STRING :") + c.type), std::string::npos);
    EXPECT_EQ(Count(flat, "prim: PRINTABLESTRING :CN"), 3u);
    EXPECT_NE(flat.find("prim: PRINTABLESTRING :Zavro"), std::string::npos);
    EXPECT_EQ(Count(flat, "prim: UTF8STRING"), 4u);  // identifier, name, user, holder
    EXPECT_EQ(Count(flat, "prim: OBJECT :1.2.156.112586.2."), c.dated ? 2u : 0u);
    EXPECT_EQ(Count(flat, "prim: BIT STRING"), 2u);

    // The signature value is openssl's SHA-1 of the signed part.
    dir.Write("tbs.der", TbsByOpenssl(dump, der));
    std::string sha1 = dir.Run("openssl dgst -sha1 -r tbs.der").value_or("").substr(0, 40);
    SealDataTx s = ParseSealTx(der).value();
    EXPECT_EQ(Hex(s.SignatureValue.bytes), sha1);
    EXPECT_EQ(s.SignatureValue.unused_bits, 0);

    const TBSSealData& t = s.TBS;
    EXPECT_EQ(t.Version, 1);
    EXPECT_EQ(IntegerToDecimal(t.SerialNumber).substr(0, 13), "1797309012345");
    EXPECT_EQ(s.GetSealSn(), IntegerToDecimal(t.SerialNumber));
    EXPECT_EQ(t.SignatureAlgorithm.Algorithm.ToText(), "1.3.14.3.2.26");
    EXPECT_FALSE(t.SignatureAlgorithm.Parameters);
    EXPECT_EQ(t.SealVersion, 1);
    EXPECT_EQ(t.SealType, 1);
    EXPECT_EQ(t.SealIdentifier, "合同章1797309012");
    EXPECT_EQ(t.SealName, "合同章");
    EXPECT_EQ(NameToString(GetX509Name(t.SealIssuer).value()), "CN=Zavro,C=CN");
    EXPECT_EQ(NameToString(GetX509Name(t.SealUser).value()), "CN=张三,C=CN");
    EXPECT_EQ(NameToString(GetX509Name(t.SealHolder).value()), c.holderName);
    EXPECT_EQ(t.Binding.CertBindingType, 1);
    // The first given name of the holder's certificate: SEQUENCE { 2.5.4.42, "G-0001" }.
    EXPECT_EQ(Hex(t.Binding.CertBindingValue), "300d060355042a1306472d30303031");
    EXPECT_EQ(t.IssuerTime, T(2026, 12, 15, 4, 30, 12));
    EXPECT_EQ(t.SealPic.Width, 42);
    EXPECT_EQ(t.SealPic.Height, 40);
    EXPECT_EQ(s.GetPictureInfo().Data, Bytes(c.picture.begin(), c.picture.end()));
    EXPECT_EQ(s.GetPictureInfo().Type, c.type);
    EXPECT_EQ(s.GetEncode().value(), der);
    EXPECT_EQ(s.GetIssuerTime().ToSystemTime(), T(2026, 12, 15, 4, 30, 12).ToSystemTime());

    if (c.dated) {
      ASSERT_EQ(t.Extensions.size(), 2u);
      EXPECT_EQ(t.Extensions[0].Id.ToText(), "1.2.156.112586.2.1");
      EXPECT_TRUE(t.Extensions[0].Critical);
      // Local midnight, written in the local zone.
      std::string from = std::string("\x17\x11") + "261201000000+0800";
      EXPECT_EQ(t.Extensions[0].Value, Bytes(from.begin(), from.end()));
      EXPECT_EQ(s.GetStartTime()->ToSystemTime(), T(2026, 11, 30, 16, 0, 0).ToSystemTime());
      EXPECT_EQ(s.GetStartTime()->offset_minutes, 480);
      EXPECT_EQ(s.GetEndTime()->ToSystemTime(), T(2027, 11, 30, 16, 0, 0).ToSystemTime());
    } else {
      EXPECT_TRUE(t.Extensions.empty());
      EXPECT_EQ(s.GetStartTime().error().What(), "未找到指定的扩展项");
      EXPECT_EQ(s.GetEndTime().error().What(), "未找到指定的扩展项");
      std::string want =
          std::regex_replace(kTxDump, std::regex("SERIAL"), IntegerToDecimal(t.SerialNumber));
      want = std::regex_replace(want, std::regex("SIG"), sha1);
      EXPECT_EQ(s.String(), want);
    }

    // The fixed answers of the format.
    EXPECT_EQ(ParseSeal(der).value()->GetFormatType(), "TX");
    EXPECT_EQ(s.GetVid(), "TX");
    EXPECT_EQ(s.GetSignAlg(), "");
    EXPECT_EQ(s.GetIssuerCert().error().What(), "印章数据中不包含签发者证书");
    EXPECT_EQ(s.GetUserCerts().error().What(), "印章中不包含用户证书");
    EXPECT_EQ(s.GetSignature().error().What(), "不支持获取签名结果");

    // The holder is checked through the binding; the signature step always passes, even for
    // an altered digest, but not under a maker's certificate (SHA-1 names no key algorithm).
    SealVerifyOptions o;
    o.Time = T(2027, 1, 1, 0, 0, 0).ToSystemTime();
    o.SignerCert = B64(pki.holder);
    EXPECT_TRUE(VerifySeal(der, &o)) << VerifySeal(der, &o).error();
    o.SignerCert = B64(pki.other);
    EXPECT_EQ(VerifySeal(der, &o).error().What(), "获取证书项错误");
    Bytes altered = der;
    altered.back() ^= 0xFF;
    EXPECT_TRUE(ParseSealTx(altered).value().VerifySignature());
    o.SignerCert = B64(pki.holder);
    o.IssuerCert = B64(pki.maker);
    EXPECT_EQ(VerifySeal(der, &o).error().What(), "SM2算法证书仅支持SM3_SM2");
  }
}

TEST(TxSeal, CreateRefusesBadDescriptions) {
  SealTxCreator creator([] { return kNow; });
  struct Case {
    const char* name;
    std::function<void(TxSealParam&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"JPEG", [](auto& p) { p.InputTransPicB64 = B64s("\xFF\xD8\xFF\xE0\x00\x10JFIF"); },
       "不支持的图片类型"},
      {"empty picture", [](auto& p) { p.InputTransPicB64 = ""; }, "不支持的图片类型"},
      {"three bytes", [](auto& p) { p.InputTransPicB64 = B64s("GIF"); }, "不支持的图片类型"},
      {"no user", [](auto& p) { p.UserName = ""; }, "必须设置使用者"},
      {"no holder", [](auto& p) { p.Holder = ""; }, "必须设置持有者"},
      {"binding type 2", [](auto& p) { p.CertIdType = 2; }, "不支持的证书绑定类型"},
      {"item name in lower case", [](auto& p) { p.CertIdName = "cn"; }, "获取证书绑定信息失败"},
      {"no given name",
       [](auto& p) {
         p.CertB64 = B64(Pki::Get().other);
         p.CertIdName = "G";
       },
       "获取证书绑定信息失败"},
      {"date of seven digits", [](auto& p) { p.EnableDate = "2026120"; },
       "日期格式错误，应为8位数字年月日: \"2026120\""},
      {"no such day", [](auto& p) { p.DisableDate = "20260230"; },
       "日期格式错误，应为8位数字年月日: \"20260230\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TxSealParam p = Param(kPng);
    c.change(p);
    auto der = creator.Create(p);
    ASSERT_FALSE(der);
    EXPECT_EQ(der.error().What(), c.error);
  }
  // "GOrCN" falls back to the common name; a certificate that does not parse is refused.
  TxSealParam p = Param(kPng);
  p.CertB64 = B64(Pki::Get().other);
  SealDataTx s = ParseSealTx(creator.Create(p).value()).value();
  EXPECT_EQ(Hex(s.TBS.Binding.CertBindingValue), "300d06035504030c06e69d8ee59b9b");
  p.CertB64 = B64s("not a certificate");
  EXPECT_FALSE(creator.Create(p));
}

TEST(TxSeal, SerialsAreUniqueAcrossThreads) {
  // Every thread reads the same millisecond: only the counter tells the serials apart.
  std::vector<std::vector<std::string>> made(8);
  std::vector<std::thread> threads;
  for (auto& list : made)
    threads.emplace_back([&list] {
      for (int i = 0; i < 250; ++i) list.push_back(IntegerToDecimal(GenTxSealSn(kNow)));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made)
    for (const auto& sn : list) {
      EXPECT_EQ(sn.substr(0, 13), "1797309012345");
      all.insert(sn);
    }
  EXPECT_EQ(all.size(), 2000u);
}

// The same TX seal with another binding, written field for field.
Bytes WithBinding(const SealDataTx& s, int32_t type, const Bytes& value) {
  const TBSSealData& t = s.TBS;
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& seal) {
    seal.Sequence([&](common::der::Writer& b) {
      b.WriteInteger(int64_t{t.Version});
      b.WriteInteger(t.SerialNumber);
      b.Sequence([&](common::der::Writer& a) { a.WriteOid(t.SignatureAlgorithm.Algorithm); });
      b.WriteInteger(int64_t{t.SealVersion});
      b.WriteInteger(int64_t{t.SealType});
      b.WriteText(common::der::kUtf8String, t.SealIdentifier);
      b.WriteText(common::der::kUtf8String, t.SealName);
      b.WriteRaw(t.SealIssuer);
      b.WriteRaw(t.SealUser);
      b.WriteRaw(t.SealHolder);
      b.Sequence([&](common::der::Writer& c) {
        c.WriteInteger(int64_t{type});
        c.WriteOctetString(value);
      });
      b.WriteTime(common::der::kUtcTime, t.IssuerTime);
      b.Sequence([&](common::der::Writer& p) {
        p.WriteInteger(int64_t{t.SealPic.Width});
        p.WriteInteger(int64_t{t.SealPic.Height});
        p.WriteText(common::der::kIa5String, t.SealPic.Type);
        p.WriteBitString(t.SealPic.Picture.bytes);
      });
      b.Sequence([](common::der::Writer&) {});
    });
    seal.Sequence([&](common::der::Writer& a) { a.WriteOid(s.SignatureAlgorithm.Algorithm); });
    seal.WriteBitString(s.SignatureValue.bytes);
  });
  return w.Data();
}

Bytes Extension(const std::string& oid, const Bytes& value) {
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& e) {
    e.WriteOid(common::der::Oid::Literal(oid));
    e.WriteOctetString(value);
  });
  return w.Data();
}

Bytes Atv(const std::string& oid, const std::string& text) {
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& e) {
    e.WriteOid(common::der::Oid::Literal(oid));
    e.WriteText(text);
  });
  return w.Data();
}

TEST(TxSeal, CertBindingTypes) {
  const Pki& pki = Pki::Get();
  SealDataTx base =
      ParseSealTx(SealTxCreator([] { return kNow; }).Create(Param(kGif)).value()).value();
  const Bytes holderId = {'H', '-', '0', '4', '2'};
  // The id as an OCTET STRING (built in place: GCC 12 at -O2 warns wrongly on an insert).
  Bytes wrappedId(holderId.size() + 2);
  wrappedId[0] = 0x04;
  wrappedId[1] = static_cast<uint8_t>(holderId.size());
  std::copy(holderId.begin(), holderId.end(), wrappedId.begin() + 2);
  const Bytes subject = middleware::ParseCertificate(pki.holder).value().Parsed().subject.der;
  struct Case {
    const char* name;
    int32_t type;
    Bytes value;
    const Bytes& cert;
    const char* error;  // none: bound; else what the error begins with
  };
  const std::vector<Case> cases = {
      {"1: common name", 1, Atv("2.5.4.3", "张三"), pki.holder, nullptr},
      {"1: another person", 1, Atv("2.5.4.3", "张三"), pki.other, "验证证书和印章绑定错误"},
      {"1: only the first of two items", 1, Atv("2.5.4.42", "G-0002"), pki.holder,
       "验证证书和印章绑定错误"},
      {"1: item not in the certificate", 1, Atv("2.5.4.20", "1"), pki.holder, "获取证书项错误"},
      {"1: not an item", 1, {0x04, 0x00}, pki.holder, "der: "},
      {"2: extension", 2, Extension("1.2.156.112586.1.4", holderId), pki.holderId, nullptr},
      {"2: other value", 2, Extension("1.2.156.112586.1.4", {'H'}), pki.holderId,
       "验证证书和印章绑定错误"},
      {"2: certificate without it", 2, Extension("1.2.156.112586.1.4", holderId), pki.holder,
       "证书扩展项1.2.156.112586.1.4不存在"},
      {"3: whole subject", 3, subject, pki.holder, nullptr},
      {"3: another subject", 3, subject, pki.other, "验证证书和印章绑定错误"},
      {"4: holder identifier", 4, Extension("1.2.156.112586.1.4", wrappedId), pki.holderId,
       nullptr},
      {"4: unwrapped value", 4, Extension("1.2.156.112586.1.4", holderId), pki.holderId, "der: "},
      {"4: certificate without it", 4, Extension("1.2.156.112586.1.4", wrappedId), pki.holder,
       "证书扩展项1.2.156.112586.1.4不存在"},
      {"5: unknown type", 5, {}, pki.holder, "不支持的证书和印章绑定类型:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes der = WithBinding(base, c.type, c.value);
    SealVerifyOptions o;
    o.SignerCert = B64(c.cert);
    auto v = VerifySeal(der, &o);
    if (c.error) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().What().rfind(c.error, 0), 0u) << v.error();
    } else {
      EXPECT_TRUE(v) << v.error();
    }
  }
}

}  // namespace
}  // namespace mw::seal::asn1
