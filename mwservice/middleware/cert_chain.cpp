#include "mwservice/middleware/cert_chain.h"

#include <optional>

#include "mwservice/common/alg.h"
#include "mwservice/common/der/reader.h"

namespace mw::middleware {

namespace {

constexpr const char* kNotCA = "用户的证书不是有效CA签发的证书";
constexpr const char* kBasicConstraints = "2.5.29.19";
constexpr const char* kKeyUsage = "2.5.29.15";

struct SignedParts {
  Bytes tbs;
  int64_t version = 0;  // as encoded: 0 for v1, 2 for v3
  std::string sigAlg;
  Bytes signature;
};

Result<SignedParts> CutSigned(ByteView der) {
  common::der::Reader outer(der);
  MW_TRY_ASSIGN(auto&& cert, outer.Sequence());
  SignedParts p;
  MW_TRY_ASSIGN(auto&& tbs, cert.Next(common::der::kSequenceTag));
  p.tbs = tbs.RawBytes();
  MW_TRY_ASSIGN(auto&& tbsIn, cert.Into(tbs));
  if (tbsIn.NextIs(common::der::Tag::Context(0, true))) {
    MW_TRY_ASSIGN(auto&& v, tbsIn.Explicit(0));
    MW_TRY_ASSIGN(auto&& n, v.ReadInt64());
    p.version = n;
  }
  MW_TRY_ASSIGN(auto&& alg, cert.Sequence());
  MW_TRY_ASSIGN(auto&& oid, alg.ReadOid());
  p.sigAlg = oid.ToText();
  MW_TRY_ASSIGN(auto&& bits, cert.ReadBitString());
  if (bits.unused_bits != 0) return Fail("x509: 签名位串不完整");
  p.signature = std::move(bits.bytes);
  return p;
}

// The cA flag of a BasicConstraints value: SEQUENCE { cA BOOLEAN DEFAULT FALSE, ... }.
Result<bool> IsCA(ByteView value) {
  common::der::Reader in(value);
  MW_TRY_ASSIGN(auto&& seq, in.Sequence());
  if (!seq.NextIs(common::der::Tag::Univ(common::der::kBoolean))) return false;
  return seq.ReadBoolean();
}

const crypto::X509Extension* FindExtension(const Certificate& c, const char* oid) {
  for (const auto& e : c.Parsed().extensions)
    if (e.oid == oid) return &e;
  return nullptr;
}

}  // namespace

Status CheckSignedBy(const Certificate& cert, const Certificate& issuer) {
  MW_TRY_ASSIGN(auto&& issuerParts, CutSigned(issuer.Raw()));
  if (const auto* bc = FindExtension(issuer, kBasicConstraints)) {
    MW_TRY_ASSIGN(auto&& ca, IsCA(bc->value));
    if (!ca) return Fail(kNotCA);
  } else if (issuerParts.version == 2) {
    return Fail(kNotCA);
  }
  if (FindExtension(issuer, kKeyUsage) && !(issuer.KeyUsage() & crypto::kKeyCertSign))
    return Fail(kNotCA);

  MW_TRY_ASSIGN(auto&& parts, CutSigned(cert.Raw()));
  int signAlg = 0;
  if (parts.sigAlg == "1.2.156.10197.1.501") signAlg = common::kSignSM3_SM2;
  if (parts.sigAlg == "1.2.840.113549.1.1.5") signAlg = common::kSignSHA1_RSA;
  if (parts.sigAlg == "1.2.840.113549.1.1.11") signAlg = common::kSignSHA256_RSA;
  if (signAlg == 0) return Fail("不支持的证书签名算法:" + parts.sigAlg);
  return issuer.VerifySign(parts.tbs, parts.signature, signAlg);
}

Status VerifyCertWithChains(std::string_view certB64, int64_t time, const CertChains& chains) {
  MW_TRY_ASSIGN(auto&& c, ParseCertificateB64(certB64));
  if (time < c.Parsed().notBefore) return Fail("证书还未生效");
  if (time > c.Parsed().notAfter) return Fail("证书已过期");
  if (chains.empty()) return {};
  for (const auto& chain : chains) {
    std::optional<Certificate> current = c;
    bool ok = true;
    for (auto it = chain.rbegin(); ok && it != chain.rend(); ++it) {
      auto issuer = ParseCertificateB64(*it);
      ok = issuer && CheckSignedBy(*current, *issuer).has_value();
      if (ok) current = std::move(*issuer);
    }
    if (ok && CheckSignedBy(*current, *current)) return {};
  }
  return Fail(kNotCA);
}

}  // namespace mw::middleware
