#include "mwservice/ws/handler/sealapi/info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/pkcs7.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/seal_tx.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/seal/context/oes/oes_context.h"
#include "mwservice/seal/context/stand_alone/local_providers.h"
#include "mwservice/ws/handler/sealapi/conventions.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "testing/plugins/install.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"
#include "testing/tsa/fake_tsa.h"

namespace mw::ws::handler::sealapi::info_test {
namespace {

using seal::asn1::testing::B64;
using seal::asn1::testing::Bytes;
using seal::asn1::testing::T;
using testing::kInitFailure;
using testing::kParamError;
using testing::Refusal;

// ---- Replies written out by hand, in the keys' order -------------------------------------

std::string Q(const std::string& s) { return json::Value(s).dump(); }
std::string Num(int64_t v) { return std::to_string(v); }

// An object of ready JSON values, in the order given.
std::string Obj(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ",";
    out += Q(key) + ":" + value;
  }
  return out + "}";
}
std::string List(const std::vector<std::string>& values) {
  std::string out = "[";
  for (const auto& v : values) out += (out.size() > 1 ? "," : "") + v;
  return out + "]";
}

std::string Clock(const std::tm& tm) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}
std::string LocalAt(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return Clock(tm);
}
std::string UtcAt(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return Clock(tm);
}
std::string LocalAt(const common::der::Time& t) { return LocalAt(t.ToUnixSeconds()); }

// A big-endian unsigned number in decimal.
std::string Decimal(Bytes n) {
  std::string digits;
  while (std::any_of(n.begin(), n.end(), [](uint8_t b) { return b != 0; })) {
    unsigned rest = 0;
    for (uint8_t& b : n) {
      unsigned cur = rest * 256 + b;
      b = static_cast<uint8_t>(cur / 10);
      rest = cur % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rest));
  }
  return digits.empty() ? "0" : digits;
}
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}
Bytes Unbase64(const std::string& b64) {
  const std::string raw = common::Base64Decode(b64).value();
  return Bytes(raw.begin(), raw.end());
}

// The value of a step the case needs, its error a failure of the case.
template <class T>
T Must(Result<T> r, const char* what) {
  if (!r) {
    ADD_FAILURE() << what << ": " << r.error();
    return T{};
  }
  return *std::move(r);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The SealInfo of a reply; the seal-dependent values as the table gives them.
struct SealRow {
  int64_t version = 0;
  std::string vid, formatType, sealSn;
  std::string issuerCert = "null";  // JSON
  std::string userCerts = "null";   // JSON
  std::string startTime, endTime, sealName;
  std::string pictureInfo;  // JSON
  std::string issuerTime;
  int64_t sealType = 0;
  std::string issuerCertB64;
  std::string userCertsB64 = "null";  // JSON
  std::string signAlg, signature;
};
// The four keys of the key certificate that holds a seal found by serial.
struct Holder {
  std::string certSn;
  bool logined = false;
  std::string certId, ca;
};
std::string SealText(const SealRow& r, const Holder& h = {}) {
  return Obj({{"version", Num(r.version)},
              {"vid", Q(r.vid)},
              {"formatType", Q(r.formatType)},
              {"sealSn", Q(r.sealSn)},
              {"issuerCert", r.issuerCert},
              {"userCerts", r.userCerts},
              {"startTime", Q(r.startTime)},
              {"endTime", Q(r.endTime)},
              {"sealName", Q(r.sealName)},
              {"pictureInfo", r.pictureInfo},
              {"issuerTime", Q(r.issuerTime)},
              {"sealType", Num(r.sealType)},
              {"certSn", Q(h.certSn)},
              {"isCertLogined", h.logined ? "true" : "false"},
              {"certId", Q(h.certId)},
              {"ca", Q(h.ca)},
              {"issuerCertB64", Q(r.issuerCertB64)},
              {"userCertsB64", r.userCertsB64},
              {"signAlg", Q(r.signAlg)},
              {"signature", Q(r.signature)}});
}
std::string Picture(const std::string& type, const Bytes& data, int64_t w, int64_t h) {
  return Obj({{"type", Q(type)}, {"data", Q(B64(data))}, {"width", Num(w)}, {"height", Num(h)}});
}
std::string SealReply(const std::string& sealInfo) {
  return R"({"ret":0,"sealInfo":)" + sealInfo + "}";
}

// ---- Inputs -------------------------------------------------------------------------------

// Hands the keys' signer on and keeps the last value it made.
class RecordingSigner final : public common::provider::Signer {
 public:
  explicit RecordingSigner(common::provider::Signer& inner) : inner_(inner) {}
  Result<std::string> GetCert() override { return inner_.GetCert(); }
  Result<Bytes> Sign(common::provider::ByteView data, common::SignAlg alg) override {
    auto r = inner_.Sign(data, alg);
    if (r) last = *r;
    return r;
  }
  Bytes last;

 private:
  common::provider::Signer& inner_;
};

// The stand-alone context's stamps of the fake authority, the last one kept.
class RecordingStamper final : public common::provider::TimeStampSigner {
 public:
  explicit RecordingStamper(const std::string& url) : inner_(url, false) {}
  Result<std::string> Sign(const common::provider::TimeStampRequestData& r) override {
    auto s = inner_.Sign(r);
    if (s) last = *s;
    return s;
  }
  std::string last;

 private:
  seal::context::stand_alone::TimeStampSignerStandAlone inner_;
};

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3};
const Bytes kHandPic = {0x89, 'P', 'N', 'G', 'h', 'a', 'n', 'd'};
const Bytes kTextPic = {0x89, 'P', 'N', 'G', 't', 'e', 'x', 't'};
const std::string kDocument = "合同正文";

// Every case under UTC+8, on the fixture's keys under "sa", with certificate ids by serial.
class SealInfoTest : public testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    tz_.emplace("CST-8");
    Configure();
  }
  // The case's seal manager, made once.
  virtual void Configure() { UseConfig(R"({"stand-alone": [{"name": "sa"}]})"); }
  void TearDown() override {
    SealApiTest::TearDown();
    tz_.reset();
  }

  // A CertInfo as openssl reads the certificate; its id is the serial.
  std::string CertText(const Bytes& der) {
    dir_.Write("cert.der", der);
    const auto fields = dir_.Run(
        "openssl x509 -inform DER -in cert.der -noout -subject -issuer -serial -dates "
        "-ext keyUsage -nameopt utf8,sep_multiline -dateopt iso_8601");
    const auto text = dir_.Run("openssl x509 -inform DER -in cert.der -noout -text");
    if (!fields || !text) return "<openssl failed>";
    // openssl's names of the items, in the keys' order.
    static const std::pair<const char*, const char*> kItems[] = {
        {"CN", "cn"},        {"GN", "g"}, {"O", "o"}, {"OU", "ou"},
        {"C", "c"},          {"ST", "s"}, {"L", "l"}, {"emailAddress", "e"},
        {"2.5.4.1", "alias"}};
    std::map<std::string, std::map<std::string, std::string>> names;  // first values
    std::string section, sn, notBefore, notAfter, usage;
    for (const auto& line : Lines(*fields)) {
      if (line.starts_with("    ")) {
        if (section == "usage") {
          usage = line;
          continue;
        }
        const size_t eq = line.find('=');
        names[section].emplace(line.substr(4, eq - 4), line.substr(eq + 1));
      } else if (line.starts_with("X509v3 Key Usage")) {
        section = "usage";
      } else {
        const size_t eq = line.find('=');
        section = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (section == "serial") sn = Decimal(FromHex(value));
        if (section == "notBefore") notBefore = IsoLocal(value);
        if (section == "notAfter") notAfter = IsoLocal(value);
      }
    }
    auto dn = [&](const std::string& which) {
      std::vector<std::pair<std::string, std::string>> items;
      for (const auto& [name, key] : kItems) {
        auto it = names[which].find(name);
        if (it != names[which].end()) items.emplace_back(key, Q(it->second));
      }
      return Obj(items);
    };
    auto has = [&](const char* u) { return usage.find(u) != std::string::npos; };
    const std::string certType =
        has("Key Encipherment") || has("Data Encipherment") || has("Key Agreement") ? "crypt"
        : has("Digital Signature") || has("Non Repudiation")                        ? "sign"
                                                                                    : "";
    const bool sm2 = text->find("Public Key Algorithm: id-ecPublicKey") != std::string::npos;
    return Obj({{"sn", Q(sn)},
                {"subject", dn("subject")},
                {"issuer", dn("issuer")},
                {"notBefore", Q(notBefore)},
                {"notAfter", Q(notAfter)},
                {"alg", Q(sm2 ? "sm2" : "rsa")},
                {"certType", Q(certType)},
                {"certId", Q(sn)}});
  }
  static std::string IsoLocal(const std::string& iso) {  // "2026-12-17 12:38:33Z"
    std::tm tm{};
    strptime(iso.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    return LocalAt(timegm(&tm));
  }

  // The time openssl reads in a stamp, as the stamp states it (UTC) and on the local clock.
  std::pair<std::string, std::string> StampTimes(const std::string& stampB64) {
    dir_.Write("stamp.der", Unbase64(stampB64));
    const auto text = dir_.Run("openssl ts -reply -in stamp.der -text");
    for (const auto& line : Lines(text.value_or(""))) {
      if (!line.starts_with("Time stamp: ")) continue;
      std::tm tm{};  // "Dec 17 12:38:33 2026 GMT", maybe with a fraction of the second
      std::string at = line.substr(12);
      if (const size_t dot = at.find('.'); dot != std::string::npos)
        at.erase(dot, at.find(' ', dot) - dot);
      strptime(at.c_str(), "%b %d %H:%M:%S %Y", &tm);
      const std::time_t t = timegm(&tm);
      return {UtcAt(t), LocalAt(t)};
    }
    ADD_FAILURE() << "no time in " << text.value_or("");
    return {};
  }

  // Each element openssl walks to: offset, header and content length, and its line.
  struct Walked {
    size_t offset, header, length;
    int depth;
    std::string line;
  };
  std::vector<Walked> Walk(const Bytes& der) {
    std::vector<Walked> out;
    for (const auto& line : Lines(dir_.Asn1Parse(der))) {
      Walked w{};
      if (std::sscanf(line.c_str(), " %zu:d=%d hl=%zu l=%zu", &w.offset, &w.depth, &w.header,
                      &w.length) == 4) {
        w.line = line;
        out.push_back(w);
      }
    }
    return out;
  }
  static Bytes Content(const Bytes& der, const Walked& w) {
    auto at = der.begin() + static_cast<std::ptrdiff_t>(w.offset + w.header);
    return Bytes(at, at + static_cast<std::ptrdiff_t>(w.length));
  }

  // Holder certificates that show the rules of a certificate's description.
  std::vector<Bytes> RuleCerts() {
    const auto& pki = seal::asn1::testing::Pki::Get();
    auto issue = [&](const softskf::certgen::Ca& ca, softskf::certgen::KeyType type,
                     softskf::certgen::Name subject, std::optional<uint32_t> usage) {
      softskf::certgen::CertSpec spec;
      spec.subject = std::move(subject);
      spec.publicPem = softskf::certgen::GenerateKey(type).value().publicPem;
      spec.keyUsage = usage;
      return softskf::certgen::Issue(ca, spec).value().der;
    };
    static const auto rsaCa =
        softskf::certgen::MakeCa(softskf::certgen::KeyType::RSA, {{"CN", "RSA Info CA"}}).value();
    return {
        // Every item of a name, the common name twice; signing and enciphering: "crypt".
        issue(pki.ca, softskf::certgen::KeyType::SM2,
              {{"C", "CN"},
               {"ST", "北京"},
               {"L", "海淀"},
               {"O", "测试单位"},
               {"OU", "研发部"},
               {"CN", "张三"},
               {"CN", "张三丰"},
               {"GN", "G-0001"},
               {"emailAddress", "zs@example.cn"},
               {"2.5.4.1", "别名"}},
              softskf::certgen::kDigitalSignature | softskf::certgen::kKeyEncipherment),
        issue(rsaCa, softskf::certgen::KeyType::RSA, {{"CN", "RSA Holder"}},
              softskf::certgen::kContentCommitment),
        issue(pki.ca, softskf::certgen::KeyType::SM2, {{"CN", "无用途"}}, std::nullopt),
    };
  }

  // A GM or GB seal of the maker for the holders, with its signature value.
  std::pair<Bytes, Bytes> MakerSealDer(const mw::testing::sealmaker::SealSpec& s) {
    const auto& pki = seal::asn1::testing::Pki::Get();
    Bytes signature;
    const Bytes der = mw::testing::sealmaker::Make(s, [&](const Bytes& tbs) {
      signature = dir_.Sign(pki.makerKey, tbs, "1234567812345678");
      return signature;
    });
    return {der, signature};
  }
  static mw::testing::sealmaker::SealSpec MakerSpec(bool gb, const std::vector<Bytes>& holders) {
    mw::testing::sealmaker::SealSpec s;
    s.gb = gb;
    s.version = gb ? 4 : 1;
    s.vid = gb ? "GBVid" : "GMVid";
    s.esId = gb ? "GB-INFO-1" : "GM-INFO-1";
    s.type = gb ? 3 : 2;
    s.name = gb ? "国标章" : "合同专用章";
    s.certs = holders;
    s.makerCert = seal::asn1::testing::Pki::Get().maker;
    s.create = T(2024, 3, 5, 8, 9, 10);
    s.start = T(2024, 1, 1, 0, 0, 0);
    s.end = T(2049, 6, 30, 23, 59, 59);
    s.picture = kPng;
    s.width = 42;
    s.height = 24;
    return s;
  }

  // Such a seal with the row GetSealInfo must give for it.
  std::pair<std::string, SealRow> MakerSeal(bool gb, const std::vector<Bytes>& holders) {
    const auto& pki = seal::asn1::testing::Pki::Get();
    const mw::testing::sealmaker::SealSpec s = MakerSpec(gb, holders);
    const auto [der, signature] = MakerSealDer(s);
    SealRow r;
    r.version = s.version;
    r.vid = s.vid;
    r.formatType = gb ? "GB" : "GM";
    r.sealSn = s.esId;
    r.issuerCert = CertText(pki.maker);
    std::vector<std::string> users, usersB64;
    for (const auto& c : holders) {
      users.push_back(CertText(c));
      usersB64.push_back(Q(B64(c)));
    }
    r.userCerts = List(users);
    r.startTime = LocalAt(s.start);
    r.endTime = LocalAt(s.end);
    r.sealName = s.name;
    r.pictureInfo = Picture("png", kPng, 42, 24);
    r.issuerTime = LocalAt(s.create);
    r.sealType = s.type;
    r.issuerCertB64 = B64(pki.maker);
    if (!holders.empty()) r.userCertsB64 = List(usersB64);
    r.signAlg = "1.2.156.10197.1.501";
    r.signature = B64(signature);
    return {B64(der), r};
  }

  // A TX seal for S1 made at 2024-03-05 08:09:10 UTC, valid between the days when given.
  std::pair<std::string, SealRow> TxSeal(const std::string& from, const std::string& until) {
    const std::time_t made = 1709626150;
    seal::asn1::SealTxCreator creator([&] { return std::chrono::system_clock::from_time_t(made); });
    seal::asn1::TxSealParam p;
    p.UserName = "张三";
    p.SealName = "TX章";
    p.Holder = "张三";
    p.EnableDate = from;
    p.DisableDate = until;
    p.SealPicWidth = 40;
    p.SealPicHeight = 30;
    p.InputTransPicB64 = B64(kPng);
    p.CertB64 = B64(s1_->Der());
    p.CertIdType = 1;
    p.CertIdName = "GOrCN";
    const Bytes der = creator.Create(p).value();
    // The serial is the second INTEGER of the signed body, in decimal.
    std::string sn;
    int integers = 0;
    for (const auto& w : Walk(der)) {
      if (w.depth == 2 && w.line.find(" INTEGER ") != std::string::npos && ++integers == 2)
        sn = Decimal(Content(der, w));
    }
    auto day = [](const std::string& yyyymmdd) {
      if (yyyymmdd.empty()) return std::string();
      return yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2) +
             " 00:00:00";
    };
    SealRow r;
    r.version = 1;
    r.vid = "TX";
    r.formatType = "TX";
    r.sealSn = sn;
    r.startTime = day(from);
    r.endTime = day(until);
    r.sealName = p.SealName;
    r.pictureInfo = Picture("png", kPng, 40, 30);
    r.issuerTime = LocalAt(made);
    r.sealType = 1;
    return {B64(der), r};
  }

  // A seal of the fixture's: made now for those holders, of the maker's.
  SealRow FixtureRow(const std::string& b64, const std::string& esId, const std::string& name,
                     bool gb, const std::vector<middleware::CertPtr>& holders) {
    const auto& pki = seal::asn1::testing::Pki::Get();
    SealRow r;
    r.version = gb ? 4 : 1;
    r.vid = "TestVid";
    r.formatType = gb ? "GB" : "GM";
    r.sealSn = esId;
    r.issuerCert = CertText(pki.maker);
    std::vector<std::string> users, usersB64;
    for (const auto& c : holders) {
      users.push_back(CertText(c->Der()));
      usersB64.push_back(Q(B64(c->Der())));
    }
    r.userCerts = List(users);
    r.startTime = LocalAt(T(2020, 1, 1, 0, 0, 0));
    r.endTime = LocalAt(T(2049, 1, 1, 0, 0, 0));
    r.sealName = name;
    r.pictureInfo = Picture("png", {0x89, 'P', 'N', 'G'}, 40, 40);
    r.sealType = 1;
    r.issuerCertB64 = B64(pki.maker);
    r.userCertsB64 = List(usersB64);
    r.signAlg = "1.2.156.10197.1.501";
    // Its making time and signature are the moment's.
    auto parsed = seal::asn1::ParseSealB64(b64).value();
    r.issuerTime = LocalAt(parsed->GetIssuerTime());
    r.signature = B64(parsed->GetSignature().value());
    return r;
  }

  std::string Ask(std::string_view method, const json::Value& param) {
    return Call(method, param.dump());
  }

  std::optional<mw::testing::support::ScopedTz> tz_;
};

// One table of the three seal formats: what each format gives for each key, down to the
// byte, certificates as openssl reads them.
TEST_F(SealInfoTest, EachSealFormatIsDescribed) {
  const auto gm = MakerSeal(false, RuleCerts());
  const auto gb = MakerSeal(true, {});
  const auto tx = TxSeal("20240101", "20341231");
  const auto txOpen = TxSeal("", "");
  struct Case {
    const char* what;
    std::pair<std::string, SealRow> seal;
  };
  const Case cases[] = {
      {"GM with holders of each kind of certificate", gm},
      {"GB without holders: [] beside null", gb},
      {"TX with validity: no maker, no holders, no signature", tx},
      {"TX without validity", txOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask("GetSealInfo", {{"context", "sa"}, {"seal", c.seal.first}}),
              SealReply(SealText(c.seal.second)));
  }
  ASSERT_TRUE(cases[1].seal.second.userCerts == "[]");
}

// By serial the seal comes from the key that holds it, with that certificate's four keys; a
// seal given wins over the serial and has none of them.
TEST_F(SealInfoTest, BySerialTheKeyCertificateIsAdded) {
  const SealRow k2 = FixtureRow(k2seal_, "K2", "K2章", false, {k2s_});
  const SealRow gm = FixtureRow(gm_, "GM1", "合同章", false, {s1_, s2_, r_});
  const std::string sn = k2s_->Parsed().serialDecimal;
  const Holder keyed{sn, false, sn, k2s_->GetIssuerItem(0).value()};
  ASSERT_FALSE(keyed.ca.empty());

  EXPECT_EQ(Ask("GetSealInfo", {{"context", "sa"}, {"sealSn", "K2"}}),
            SealReply(SealText(k2, keyed)));
  EXPECT_EQ(Ask("GetSealInfo", {{"context", "sa"}, {"sealSn", "K2"}, {"seal", gm_}}),
            SealReply(SealText(gm)));
  // Logged in through the service, the key shows so.
  ASSERT_EQ(Call("LoginSeal", R"({"context":"sa","sealSn":"K2","password":")" +
                                  std::string(middleware::testing::kUserPin) + R"("})"),
            R"({"ret":0})");
  Holder logged = keyed;
  logged.logined = true;
  EXPECT_EQ(Ask("GetSealInfo", {{"context", "sa"}, {"sealSn", "K2"}}),
            SealReply(SealText(k2, logged)));
  // A seal held by three certificates is found by the one named.
  const Holder byR{r_->Parsed().serialDecimal, false, r_->Parsed().serialDecimal,
                   r_->GetIssuerItem(0).value()};
  EXPECT_EQ(Ask("GetSealInfo",
                {{"context", "sa"}, {"sealSn", "GM1"}, {"certId", byR.certId}, {"ca", byR.ca}}),
            SealReply(SealText(gm, byR)));

  // Without a policy for its issuer a certificate has no id: described by its seal as empty,
  // a refusal for the key certificate of a seal found by serial, without log line.
  seal::context::SetSealCertIdPolicies({{"Another CA", "sn"}});
  mw::testing::support::LogCapture log;
  EXPECT_EQ(Ask("GetSealInfo", {{"context", "sa"}, {"sealSn", "K2"}}),
            Refusal("未找到证书唯一项策略"));
  EXPECT_FALSE(log.Contains("seal [ERROR]")) << log.Text();
  const std::regex id(R"("certId":"[0-9]+")");
  EXPECT_EQ(Ask("GetSealInfo", {{"context", "sa"}, {"seal", k2seal_}}),
            std::regex_replace(SealReply(SealText(k2)), id, R"("certId":"")"));
}

// One table of the signature forms: each format without and with a time stamp, and P7's
// pictures. A stamp's time shows in its own zone (UTC) as the signing time and on the local
// clock in the stamp; a GM time written as text stands for UTC.
TEST_F(SealInfoTest, EachSignatureFormIsDescribed) {
  mw::testing::tsa::FakeTsa tsa(mw::testing::tsa::Mode::Rsa);
  RecordingStamper stamper(tsa.Url());
  // As a page's LoginSeal would, so that signing asks nobody.
  ASSERT_TRUE(middleware::Login(*app1_, middleware::testing::kUserPin));
  RecordingSigner signer(*s1_);
  const auto gm = MakerSeal(false, {s1_->Der()});
  const auto gb = MakerSeal(true, {s1_->Der()});
  const auto tx = TxSeal("", "");
  const std::string signCert = CertText(s1_->Der());
  const std::string tsaCert = CertText(mw::testing::tsa::RsaAuthority().cert.der);
  const Bytes digest = crypto::Digest(crypto::Hash::SM3, crypto::AsBytes(kDocument));
  const common::der::Time signedAt = T(2024, 3, 5, 8, 9, 10);

  struct Made {
    std::string signature;  // Base64
    Bytes value;            // the signature value
    std::string stamp;      // the stamp it carries, Base64
  };
  // Through the formats' own creator.
  auto create = [&](const std::string& format, const std::string& seal, bool stamp,
                    const std::string& timeFormat, bool handPic) {
    seal::asn1::SignatureCreateParam p;
    p.FormatType = format;
    p.Seal = seal;
    p.Data = Bytes(kDocument.begin(), kDocument.end());
    p.SignTime = signedAt;
    p.HashAlg = common::kDigestSM3;
    p.SignAlg = common::kSignSM3_SM2;
    p.PropertyInfo = "approval-7";
    p.TimeFormat = timeFormat;
    p.Signer = &signer;
    if (stamp) p.TimeStampSigner = &stamper;
    if (handPic) p.HandSignPic = seal::asn1::HandSignPicInfo{kHandPic};
    stamper.last.clear();
    signer.last.clear();
    const Bytes der = Must(seal::asn1::CreateSignature(p), format.c_str());
    return Made{B64(der), signer.last, stamper.last};
  };
  // A P7 message made here, with the pictures given, signed at signedAt.
  auto p7 = [&](const Bytes* hand, const Bytes* text) {
    namespace p7 = middleware::pkcs7;
    middleware::Attributes attrs{
        p7::OctetStringAttribute(seal::asn1::oid::kSigningTime,
                                 common::der::EncodeTime(signedAt).value()),
        p7::OctetStringAttribute(seal::asn1::oid::kSealAttribute, Unbase64(gm.first))};
    if (hand)
      attrs.push_back(p7::OctetStringAttribute(
          seal::asn1::oid::kHandSignPicture,
          seal::asn1::PictureRecord(seal::asn1::oid::kHandSignImage, *hand)));
    if (text)
      attrs.push_back(p7::OctetStringAttribute(
          seal::asn1::oid::kTextSignPicture,
          seal::asn1::PictureRecord(seal::asn1::oid::kTextSignImage, *text)));
    const Bytes der = Must(middleware::Pkcs7SignHash(digest, *s1_, attrs), "P7");
    return Made{B64(der), {}, ""};
  };
  // A P7 signature value is the signer's, the last OCTET STRING of the message.
  auto encryptedDigest = [&](Made m) {
    const Bytes der = Unbase64(m.signature);
    for (const auto& w : Walk(der)) {
      if (w.line.find("OCTET STRING") != std::string::npos) m.value = Content(der, w);
    }
    return m;
  };

  struct Case {
    const char* what;
    Made made;
    int64_t version;
    std::string format;
    std::string signTime;  // empty: the stamp's, in UTC
    const std::pair<std::string, SealRow>* seal;
    std::string providerInfo;
    std::string signAlg;
    std::string signPic;  // JSON
  };
  const std::string local = LocalAt(signedAt);  // 2024-03-05 16:09:10
  const std::string sm2Sm3 = "1.2.156.10197.1.501";
  const Case cases[] = {
      {"GM, a DER time", create("GM", gm.first, false, "", false), 4, "GM", local, &gm,
       "approval-7", sm2Sm3, "null"},
      {"GM, a text time read as UTC", create("GM", gm.first, false, "sk", false), 4, "GM", local,
       &gm, "approval-7", sm2Sm3, "null"},
      {"GM, stamped", create("GM", gm.first, true, "", false), 4, "GM", "", &gm, "approval-7",
       sm2Sm3, "null"},
      {"GB", create("GB", gb.first, false, "", false), 4, "GB", local, &gb, "approval-7", sm2Sm3,
       "null"},
      {"GB, stamped", create("GB", gb.first, true, "", false), 4, "GB", "", &gb, "approval-7",
       sm2Sm3, "null"},
      {"TX", create("TX", tx.first, false, "", false), 1, "TX", local, &tx, "", sm2Sm3, "null"},
      {"TX, stamped", create("TX", tx.first, true, "", false), 1, "TX", "", &tx, "", sm2Sm3,
       "null"},
      {"P7 with a hand-written signature", encryptedDigest(create("P7", gm.first, false, "", true)),
       1, "P7", local, &gm, "", sm2Sm3, Obj({{"pic", Q(B64(kHandPic))}})},
      {"P7, stamped, without pictures", encryptedDigest(create("P7", gm.first, true, "", false)), 1,
       "P7", "", &gm, "", sm2Sm3, "null"},
      {"P7 with a text annotation only", encryptedDigest(p7(nullptr, &kTextPic)), 1, "P7", local,
       &gm, "", sm2Sm3, Obj({{"pic", Q(B64(kTextPic))}})},
      {"P7 with both: the hand-written one", encryptedDigest(p7(&kHandPic, &kTextPic)), 1, "P7",
       local, &gm, "", sm2Sm3, Obj({{"pic", Q(B64(kHandPic))}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string signTime = c.signTime;
    std::string timeStamp = "null";
    if (!c.made.stamp.empty()) {
      const auto [utc, localStamp] = StampTimes(c.made.stamp);
      signTime = utc;
      timeStamp = Obj({{"time", Q(localStamp)}, {"signCert", tsaCert}});
      EXPECT_NE(utc, localStamp);
    }
    const std::string info = Obj({{"version", Num(c.version)},
                                  {"formatType", Q(c.format)},
                                  {"signTime", Q(signTime)},
                                  {"signCert", signCert},
                                  {"timeStamp", timeStamp},
                                  {"seal", SealText(c.seal->second)},
                                  {"dataHash", Q(B64(digest))},
                                  {"providerInfo", Q(c.providerInfo)},
                                  {"signAlg", Q(c.signAlg)},
                                  {"signature", Q(B64(c.made.value))},
                                  {"signCertB64", Q(B64(s1_->Der()))},
                                  {"sealB64", Q(c.seal->first)},
                                  {"signPic", c.signPic}});
    ASSERT_FALSE(c.made.value.empty());
    EXPECT_EQ(Ask("GetSealSignatureInfo", {{"context", "sa"}, {"sealSignature", c.made.signature}}),
              R"({"ret":0,"sealSignatureInfo":)" + info + "}");
  }
}

// The version-4 plug-in "four" in an OES context over "sa", which holds its seal S1 for S1's
// certificate, and a compose context "c" over the OES one.
class SealInfoOesTest : public SealInfoTest {
 protected:
  void Configure() override {
    mw::testing::plugins::InstallOes(std::filesystem::path(middleware::testing::Root()) / "bin",
                                     "a", MW_TEST_OES_V4, "four", R"(, "version": "v4")");
    script_ = middleware::testing::Root() + "/oes-script.json";
    env_.emplace("MW_TEST_PLUGIN_SCRIPT", script_);
    Script("");
    UseConfig(R"({"stand-alone": [{"name": "sa"}],
                  "oes": [{"name": "oes", "main-context": "sa"}],
                  "compose": [{"name": "c", "contextes": ["oes"]}]})");
  }
  void TearDown() override {
    SealInfoTest::TearDown();
    std::filesystem::remove_all(middleware::testing::Root() + "/bin/seal");
  }

  void Script(const std::string& extra) {
    std::ofstream(script_, std::ios::trunc) << R"({"oes_v4": {"list": "S1;一号",
        "seals": {"S1": {"certListHex": ")" << seal::asn1::testing::Hex(s1_->Der())
                                            << R"(", "sealName": "一号",
          "version": "4", "vender": "四方", "sealType": "+7", "signedDate": "20240305",
          "validStart": "2024-01-01", "validEnd": "长期", "signature": "sv",
          "image": "png-bytes", "imageType": "png", "width": 40, "height": 30}})"
                                            << extra << "}}";
  }

  std::string script_;
  std::optional<mw::testing::support::ScopedEnv> env_;
};

// An OES context describes its version-4 seals by the plug-in's own texts; reached through
// another context, such a seal is refused unless the main context holds it.
TEST_F(SealInfoOesTest, PluginSealsBySerial) {
  SealRow s1;
  s1.version = 4;
  s1.vid = "四方";
  s1.sealSn = "S1";
  s1.startTime = "2024-01-01";
  s1.endTime = "长期";
  s1.sealName = "一号";
  s1.pictureInfo = Picture("png", {'p', 'n', 'g', '-', 'b', 'y', 't', 'e', 's'}, 40, 30);
  s1.issuerTime = "20240305";
  s1.sealType = 7;
  s1.signature = B64({'s', 'v'});
  EXPECT_EQ(Ask("GetSealInfo", {{"context", "oes"}, {"sealSn", "S1"}}), SealReply(SealText(s1)));

  const std::string sn = k2s_->Parsed().serialDecimal;
  EXPECT_EQ(Ask("GetSealInfo", {{"context", "c"}, {"sealSn", "K2"}}),
            SealReply(SealText(FixtureRow(k2seal_, "K2", "K2章", false, {k2s_}),
                               {sn, false, sn, k2s_->GetIssuerItem(0).value()})));
  {
    mw::testing::support::LogCapture log;
    EXPECT_EQ(Ask("GetSealInfo", {{"context", "c"}, {"sealSn", "S1"}}), kInitFailure);
    EXPECT_TRUE(log.Contains("seal [ERROR] GetSealInfo\n")) << log.Text();
  }

  // What the plug-in cannot give is logged and answered.
  Script(R"(, "imageRc": 77, "errors": {"77": "图片不可用"})");
  auto holder = FindContext(CaseCall(), "oes", "test", ContextMiss::NotFound).value();
  auto item = holder->GetSealItem("S1", "", "").value();
  const auto failed = dynamic_cast<seal::context::oes::OesContext&>(holder->Context())
                          .GetSealImageById(item)
                          .error();
  mw::testing::support::LogCapture log;
  EXPECT_EQ(Ask("GetSealInfo", {{"context", "oes"}, {"sealSn", "S1"}}),
            CreateErrorResponse("", failed));
  EXPECT_TRUE(log.Contains("seal [ERROR] GetSealInfo " + failed.What() + "\n")) << log.Text();
}

// The refusals of both methods: the exact reply and the log line it writes, or that it
// writes none. The parsers' own texts are the replies of what does not read.
TEST_F(SealInfoTest, ErrorReplies) {
  auto parseError = [](const Error& e) { return CreateErrorResponse("", e); };
  const Error notASeal = seal::asn1::ParseSealB64("AAAA").error();
  const Error notASignature = seal::asn1::ParseSignatureB64("AAAA").error();
  // A seal with a holder that is no certificate, alone and inside a TX signature.
  const std::string badHolder =
      B64(MakerSealDer(MakerSpec(false, {{0x30, 0x03, 0x02, 0x01, 0x01}})).first);
  const Error notACert = middleware::ParseCertificate(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}).error();
  ASSERT_TRUE(middleware::Login(*app1_, middleware::testing::kUserPin));
  RecordingSigner signer(*s1_);
  mw::testing::tsa::FakeTsa noCerts(mw::testing::tsa::Mode::NoCerts);
  RecordingStamper stamper(noCerts.Url());
  auto sign = [&](const std::string& seal, common::provider::TimeStampSigner* stamp) {
    seal::asn1::SignatureCreateParam p;
    p.FormatType = "TX";
    p.Seal = seal;
    p.Data = Bytes{'d'};
    p.SignTime = T(2024, 3, 5, 8, 9, 10);
    p.HashAlg = common::kDigestSM3;
    p.SignAlg = common::kSignSM3_SM2;
    p.Signer = &signer;
    p.TimeStampSigner = stamp;
    return Must(seal::asn1::CreateSignatureB64(p), "TX");
  };
  const std::string unstampedCert = sign(badHolder, nullptr);
  const std::string stampWithoutCert = sign(TxSeal("", "").first, &stamper);
  auto logged = [](const std::string& label, const std::string& text) {
    return "seal [ERROR] " + label + " " + text;
  };
  struct Case {
    const char* method;
    std::string param;
    std::string reply;
    std::string log;  // the line after the time and place; empty: no error line
  };
  const Case cases[] = {
      // Not a request of the method's shape: logged with the decoder's text.
      {"GetSealInfo", R"({"seal":1})", kParamError,
       logged("GetSealInfo", "json: cannot unmarshal number 1 into field seal of type string")},
      {"GetSealSignatureInfo", "", kParamError,
       logged("GetSealSignatureInfo",
              "parse error at line 1, column 1: syntax error while parsing value - unexpected "
              "end of input; expected '[', '{', or a literal")},
      // Members missing: not logged; the seal and its serial are looked at past the context.
      {"GetSealInfo", R"({"sealSn":"K2"})", kParamError, ""},
      {"GetSealInfo", R"({"context":"sa","certId":"x"})", kParamError, ""},
      {"GetSealSignatureInfo", R"({"context":"sa"})", kParamError, ""},
      {"GetSealSignatureInfo", R"({"sealSignature":"AAAA"})", kParamError, ""},
      // No such context.
      {"GetSealInfo", R"({"context":"nope"})", kInitFailure,
       logged("GetSealInfo", "印章环境不存在")},
      {"GetSealSignatureInfo", R"({"context":"Sa","sealSignature":"AAAA"})", kInitFailure,
       logged("GetSealSignatureInfo", "印章环境不存在")},
      // Seals by serial that are not there or not alone.
      {"GetSealInfo", R"({"context":"sa","sealSn":"nope"})", Refusal("找不到对应的印章"),
       logged("GetSealInfo", "找不到对应的印章")},
      {"GetSealInfo", R"({"context":"sa","sealSn":"GM1"})",
       Refusal("找到多个相同印章，请拔插多余的数字证书设备后重试"),
       logged("GetSealInfo", "找到多个相同印章，请拔插多余的数字证书设备后重试")},
      // What does not read, down to an embedded certificate or stamp.
      {"GetSealInfo", R"({"context":"sa","seal":"!"})",
       Refusal("illegal base64 data at input byte 0"),
       logged("GetSealInfo", "illegal base64 data at input byte 0")},
      {"GetSealInfo", R"({"context":"sa","seal":"AAAA"})", parseError(notASeal),
       logged("GetSealInfo", notASeal.What())},
      {"GetSealInfo", json::Value{{"context", "sa"}, {"seal", badHolder}}.dump(),
       parseError(notACert), logged("GetSealInfo", notACert.What())},
      {"GetSealSignatureInfo", R"({"context":"sa","sealSignature":"AAAA"})",
       parseError(notASignature), logged("GetSealSignatureInfo", notASignature.What())},
      {"GetSealSignatureInfo",
       json::Value{{"context", "sa"}, {"sealSignature", unstampedCert}}.dump(),
       parseError(notACert), logged("GetSealSignatureInfo", notACert.What())},
      {"GetSealSignatureInfo",
       json::Value{{"context", "sa"}, {"sealSignature", stampWithoutCert}}.dump(),
       Refusal("时间戳中不包含证书"), logged("GetSealSignatureInfo", "时间戳中不包含证书")},
  };
  ASSERT_FALSE(notACert.What().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param.substr(0, 80));
    mw::testing::support::LogCapture log;
    EXPECT_EQ(SealApiTest::Call(c.method, c.param), c.reply);
    if (c.log.empty()) {
      EXPECT_FALSE(log.Contains("seal [ERROR]")) << log.Text();
    } else {
      EXPECT_TRUE(log.Contains(c.log + "\n")) << log.Text();
    }
  }
}

}  // namespace
}  // namespace mw::ws::handler::sealapi::info_test
