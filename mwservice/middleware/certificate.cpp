#include "mwservice/middleware/certificate.h"

#include <algorithm>
#include <cctype>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/log.h"
#include "mwservice/middleware/soft_crypto.h"

namespace mw::middleware {
namespace {

constexpr int kSm3Sm2 = 1, kSha1Rsa = 2, kSha256Rsa = 3;
constexpr int kDigestSm3 = 1, kDigestSha256 = 3;

constexpr std::string_view kOidCommonName = "2.5.4.3";
constexpr std::string_view kOidWsid = "1.2.156.112586.1.4";
constexpr std::string_view kOidDolvSubjectId = "1.2.156.112562.2.1.1.23";
constexpr std::string_view kOidPrefix = "oid.";

// The name items by number: the short name pages use and the attribute's OID. Items 0 to 5 come
// from the parser's convenience fields, the rest from the OID search.
struct Item {
  std::string_view shortName;
  std::string_view oid;
};
constexpr Item kItems[] = {
    {"cn", "2.5.4.3"},
    {"c", "2.5.4.6"},
    {"o", "2.5.4.10"},
    {"ou", "2.5.4.11"},
    {"s", "2.5.4.8"},
    {"l", "2.5.4.7"},
    {"e", "1.2.840.113549.1.9.1"},
    {"g", "2.5.4.42"},
    {"alias", "2.5.4.1"},
    {"t", "2.5.4.12"},
    {"sn", "2.5.4.4"},
    {"initials", "2.5.4.43"},
    {"postaladdress", "2.5.4.16"},
    {"postalcode", "2.5.4.17"},
    {"postalofficebox", "2.5.4.18"},
    {"phone", "2.5.4.20"},
    {"", "1.2.156.112586.1.1"},
    {"", "1.2.156.112586.1.2"},
    {"", "1.2.156.112586.1.3"},
    {"", "1.2.156.112586.1.6"},
};
constexpr int kItemCount = static_cast<int>(std::size(kItems));
constexpr int kFirstListItem = 1, kFirstOidItem = 6;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string HexLower(ByteView b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t v : b) {
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 15]);
  }
  return out;
}

Bytes Shortest(ByteView b) {
  auto it = std::find_if(b.begin(), b.end(), [](uint8_t v) { return v != 0; });
  return Bytes(it, b.end());
}

// A value placed at the end of a field of size n; a longer value keeps its first n bytes.
void PutField(Bytes& out, ByteView v, size_t n) {
  if (v.size() >= n) {
    out.insert(out.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    return;
  }
  out.insert(out.end(), n - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
}

// The SM2 cipher layouts of the SKF records. The hash must be the 32 bytes of SM3: the layouts
// have room for exactly that.
Result<Bytes> WriteCipherLayout(const crypto::Sm2Cipher& c, std::string_view format) {
  if (format != "skf" && format != "gm") return Fail("不支持的格式:" + std::string(format));
  if (c.hash.size() != 32) return Fail("SM2密文的杂凑值长度错误");
  Bytes out;
  if (format == "skf") {
    PutField(out, c.x, 64);
    PutField(out, c.y, 64);
    out.insert(out.end(), c.hash.begin(), c.hash.end());
    uint32_t n = static_cast<uint32_t>(c.cipher.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else {
    out.push_back(0x04);
    PutField(out, c.x, 32);
    PutField(out, c.y, 32);
    out.insert(out.end(), c.hash.begin(), c.hash.end());
  }
  out.insert(out.end(), c.cipher.begin(), c.cipher.end());
  return out;
}

crypto::Hash RsaHash(int signAlg) {
  return signAlg == kSha1Rsa ? crypto::Hash::SHA1 : crypto::Hash::SHA256;
}

}  // namespace

void SetEnableSM2NegativeSignature(bool on) { CurrentEnv()->enableSM2NegativeSignature = on; }
bool EnableSM2NegativeSignature() { return CurrentEnv()->enableSM2NegativeSignature; }

Certificate::Certificate(crypto::X509Certificate c) : cert_(std::move(c)) {
  auto fill = [](const crypto::X509Name& name, NameFields& f) {
    for (const auto& a : name.attributes) {
      if (!a.isText) continue;
      if (a.oid == kOidCommonName) f.commonName = a.value;
      for (int i = 0; i < 5; ++i) {
        if (a.oid == kItems[kFirstListItem + i].oid) f.lists[i].push_back(a.value);
      }
    }
  };
  fill(cert_.subject, subject_);
  fill(cert_.issuer, issuer_);
}

Result<Certificate> ParseCertificate(ByteView der) {
  auto c = crypto::ParseX509(der);
  if (!c) {
    logError("ParseCertificate", c.error());
    return Fail(c.error());
  }
  return Certificate(*std::move(c));
}

Result<Certificate> ParseCertificateB64(std::string_view text) {
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(text));
  return ParseCertificate(crypto::AsBytes(der));
}

bool Certificate::IsSM2() const { return cert_.keyAlgorithm == crypto::KeyAlgorithm::EC; }

bool Certificate::IsSignCert() const {
  return (cert_.keyUsage & (crypto::kDigitalSignature | crypto::kContentCommitment)) != 0;
}

bool Certificate::IsCryptCert() const {
  return (cert_.keyUsage &
          (crypto::kKeyEncipherment | crypto::kDataEncipherment | crypto::kKeyAgreement)) != 0;
}

std::string Certificate::GetCertB64() const {
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(cert_.der.data()), cert_.der.size()));
}

int Certificate::GetDefaultHashAlg() const { return IsSM2() ? kDigestSm3 : kDigestSha256; }

// ---- Name items ----

namespace {

std::vector<std::string> SearchOid(const crypto::X509Name& name, std::string_view oid) {
  std::vector<std::string> out;
  for (const auto& a : name.attributes) {
    // Only string values take part; other value types have no text to give.
    if (a.isText && a.oid == oid) out.push_back(a.value);
  }
  return out;
}

template <class Fields>
std::optional<std::vector<std::string>> ItemList(const Fields& f, const crypto::X509Name& name,
                                                 int item) {
  if (item < 0 || item >= kItemCount) return std::nullopt;
  if (item == 0) return std::vector<std::string>{f.commonName};
  std::vector<std::string> values =
      item < kFirstOidItem ? f.lists[item - kFirstListItem] : SearchOid(name, kItems[item].oid);
  if (values.empty()) return std::nullopt;
  return values;
}

std::optional<std::string> First(std::optional<std::vector<std::string>> list) {
  if (!list) return std::nullopt;
  return list->front();
}

std::optional<std::vector<std::string>> NonEmpty(std::vector<std::string> v) {
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> Certificate::GetSubjectItem(int item) const {
  return First(ItemList(subject_, cert_.subject, item));
}
std::optional<std::string> Certificate::GetIssuerItem(int item) const {
  return First(ItemList(issuer_, cert_.issuer, item));
}
std::optional<std::vector<std::string>> Certificate::GetSubjectItemEx(int item) const {
  return ItemList(subject_, cert_.subject, item);
}
std::optional<std::vector<std::string>> Certificate::GetIssuerItemEx(int item) const {
  return ItemList(issuer_, cert_.issuer, item);
}
std::optional<std::vector<std::string>> Certificate::GetSubjectItemByOid(
    std::string_view oid) const {
  return NonEmpty(SearchOid(cert_.subject, oid));
}
std::optional<std::vector<std::string>> Certificate::GetIssuerItemByOid(
    std::string_view oid) const {
  return NonEmpty(SearchOid(cert_.issuer, oid));
}

std::optional<std::string> Certificate::GetSubjectItemByName(std::string_view name) const {
  // The prefix is matched as written: "OID." is not an OID name.
  if (name.starts_with(kOidPrefix)) {
    return First(GetSubjectItemByOid(name.substr(kOidPrefix.size())));
  }
  std::string lower = Lower(name);
  for (int i = 0; i < kItemCount; ++i) {
    if (!kItems[i].shortName.empty() && kItems[i].shortName == lower) return GetSubjectItem(i);
  }
  return std::nullopt;
}

// ---- Extensions ----

Result<crypto::X509Extension> Certificate::GetExtension(std::string_view oid) const {
  for (const auto& e : cert_.extensions) {
    if (e.oid == oid) return e;
  }
  return Fail("证书扩展项" + std::string(oid) + "不存在");
}

Result<std::string> Certificate::GetExtensionByName(std::string_view name) const {
  if (name.starts_with(kOidPrefix)) {
    MW_TRY_ASSIGN(auto&& e, GetExtension(name.substr(kOidPrefix.size())));
    return std::string(e.value.begin(), e.value.end());
  }
  std::string lower = Lower(name);
  if (lower == "wsid") return GetWsid();
  if (lower == "dolv_subject_id") return GetDolvSujectId();
  if (lower == "dolv_subject_id_zwb_jgpt") return GetDolvSujectIdZWBJGPT();
  return Fail("不支持的扩展项名称");
}

Result<std::string> Certificate::GetWsid() const {
  MW_TRY_ASSIGN(auto&& e, GetExtension(kOidWsid));
  return std::string(e.value.begin(), e.value.end());
}

Result<std::string> Certificate::GetDolvSujectId() const {
  MW_TRY_ASSIGN(auto&& e, GetExtension(kOidDolvSubjectId));
  // The value is a DER string with a one-byte length; its content follows those two bytes.
  if (e.value.size() < 2) return Fail("证书扩展项" + std::string(kOidDolvSubjectId) + "格式错误");
  return std::string(e.value.begin() + 2, e.value.end());
}

Result<std::string> Certificate::GetDolvSujectIdZWBJGPT() const {
  MW_TRY_ASSIGN(auto&& e, GetExtension(kOidDolvSubjectId));
  // One length byte cannot hold 256 or more; such a value would give a corrupt id.
  if (e.value.size() > 255) return Fail("证书扩展项" + std::string(kOidDolvSubjectId) + "格式错误");
  Bytes wrapped{0x04, static_cast<uint8_t>(e.value.size())};
  wrapped.insert(wrapped.end(), e.value.begin(), e.value.end());
  return "#" + HexLower(wrapped);
}

// ---- Public keys and encryption ----

Result<crypto::Sm2Point> Certificate::GetSM2PublicKey() const {
  if (cert_.keyAlgorithm != crypto::KeyAlgorithm::EC || !cert_.sm2Curve) {
    return Fail("获取SM2公钥失败");
  }
  return cert_.sm2Key;
}

Result<EccPublicKey> Certificate::GetEccPublicKey() const {
  MW_TRY_ASSIGN(auto&& p, GetSM2PublicKey());
  // The curve's size, not X's: a short X would give 248 bits, which some key libraries refuse.
  return EccPublicKey{256, Shortest(p.x), Shortest(p.y)};
}

Result<crypto::RsaPublicKey> Certificate::GetRsaPublicKey() const {
  if (cert_.keyAlgorithm != crypto::KeyAlgorithm::RSA || cert_.rsaKey.modulus.empty()) {
    return Fail("获取RSA公钥失败");
  }
  return cert_.rsaKey;
}

Result<PublicKey> Certificate::GetPublicKey() const {
  if (IsSM2()) {
    MW_TRY_ASSIGN(auto&& p, GetSM2PublicKey());
    return PublicKey(p);
  }
  MW_TRY_ASSIGN(auto&& r, GetRsaPublicKey());
  return PublicKey(r);
}

Result<Bytes> Certificate::EncryptWithFormat(ByteView plain, std::string_view format) const {
  if (!IsSM2()) {
    MW_TRY_ASSIGN(auto&& key, GetRsaPublicKey());
    return crypto::RsaEncrypt(key, plain);
  }
  MW_TRY_ASSIGN(auto&& key, GetSM2PublicKey());
  auto der = crypto::Sm2Encrypt(key, plain);
  if (!der || format == "asn1") return der;
  MW_TRY_ASSIGN(auto&& parts, crypto::DecodeSm2Cipher(*der));
  return WriteCipherLayout(parts, format);
}

Result<Bytes> Certificate::Encrypt(ByteView plain) const {
  return EncryptWithFormat(plain, "asn1");
}

// ---- Verification and pre-hash ----

namespace {

// Checks the algorithm against the key: SM2 takes only 1, RSA only 2 or 3.
Status CheckSignAlg(bool sm2, int signAlg) {
  if (sm2) {
    if (signAlg != kSm3Sm2) return Fail("SM2算法证书仅支持SM3_SM2");
  } else if (signAlg != kSha1Rsa && signAlg != kSha256Rsa) {
    return Fail("不支持的签名算法");
  }
  return {};
}

Status VerifySm2(const crypto::Sm2Point& key, ByteView e, ByteView der) {
  auto sig = crypto::DecodeSm2Signature(der, EnableSM2NegativeSignature());
  if (!sig || !crypto::Sm2VerifyDigest(key, e, *sig)) return Fail("签名验证失败");
  return {};
}

// The same text as SM2: pages and verification contexts tell a bad signature by it.
template <class Key>
Status VerifyRsa(const Key& key, crypto::Hash h, ByteView digest, ByteView der) {
  if (!crypto::RsaVerifyDigest(key, h, digest, der)) return Fail("签名验证失败");
  return {};
}

}  // namespace

Status Certificate::VerifySign(ByteView data, ByteView derSignature, int signAlg) const {
  MW_TRY(CheckSignAlg(IsSM2(), signAlg));
  if (IsSM2()) {
    MW_TRY_ASSIGN(auto&& e, Sm2PreHash(data, {}));
    return VerifySm2(cert_.sm2Key, e, derSignature);
  }
  MW_TRY_ASSIGN(auto&& key, GetRsaPublicKey());
  crypto::Hash h = RsaHash(signAlg);
  return VerifyRsa(key, h, crypto::Digest(h, data), derSignature);
}

Status Certificate::VerifySignString(ByteView data, std::string_view base64Signature,
                                     int signAlg) const {
  MW_TRY_ASSIGN(auto&& sig, common::Base64Decode(base64Signature));
  return VerifySign(data, crypto::AsBytes(sig), signAlg);
}

Status Certificate::VerifySignHash(ByteView digest, ByteView derSignature, int signAlg) const {
  MW_TRY(CheckSignAlg(IsSM2(), signAlg));
  if (IsSM2()) {
    MW_TRY_ASSIGN(auto&& key, GetSM2PublicKey());
    return VerifySm2(key, digest, derSignature);
  }
  MW_TRY_ASSIGN(auto&& key, GetRsaPublicKey());
  return VerifyRsa(key, RsaHash(signAlg), digest, derSignature);
}

Result<Bytes> Certificate::Sm2PreHash(ByteView data, ByteView userId) const {
  MW_TRY_ASSIGN(auto&& key, GetSM2PublicKey());
  return crypto::Sm2PreHash(key, userId, data);
}

Result<Bytes> Certificate::Sm2PreHashStream(std::istream& reader, ByteView userId,
                                            const ProgressReport& progress) const {
  MW_TRY_ASSIGN(auto&& key, GetSM2PublicKey());
  MW_TRY_ASSIGN(auto&& d, crypto::Sm2PreHashDigester(key, userId));
  MW_TRY(ReadInSteps(reader, progress, [&](ByteView piece) { d.Update(piece); }));
  return d.Digest();
}

// ---- Certificate ids ----

Result<std::string> Certificate::GetCertId(std::string_view policy) const {
  for (const auto& item : Split(policy, ';')) {
    auto parts = Split(item, ':');
    if (parts.size() == 2 && parts[0] == "subject") {
      if (auto v = GetSubjectItemByName(parts[1])) return *v;
    } else if (parts.size() == 2 && parts[0] == "ext") {
      if (auto v = GetExtensionByName(parts[1])) return *v;
    } else if (parts.size() == 1 && parts[0] == "sn") {
      return cert_.serialDecimal;
    } else if (parts.size() == 1 && parts[0] == "sn16") {
      return cert_.serialHex;
    }
  }
  return Fail("获取证书唯一项失败");
}

Result<std::string> Certificate::GetCertIdMultiCA(const CertIdPolicies& policies) const {
  auto it = policies.find(issuer_.commonName);
  if (it == policies.end()) it = policies.find("*");
  if (it == policies.end()) return Fail("未找到证书唯一项策略");
  return GetCertId(it->second);
}

}  // namespace mw::middleware
