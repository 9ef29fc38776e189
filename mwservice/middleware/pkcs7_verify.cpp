#include "mwservice/middleware/pkcs7_verify.h"

#include <algorithm>

namespace mw::middleware::pkcs7 {
namespace {

constexpr const char* kUnsupported =
    "pkcs7: cannot decrypt data: only RSA, DES, DES-EDE3, AES-256-CBC and AES-128-GCM supported";

std::string UpperHex(ByteView b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

enum class Scheme { Sm2, Rsa };

std::optional<Scheme> SchemeOf(const common::der::Oid& sigAlg, crypto::Hash digest) {
  if (sigAlg == oid::kSm2WithSm3 || sigAlg == oid::kSm2Sign) return Scheme::Sm2;
  if (sigAlg == oid::kSha1WithRsa && digest == crypto::Hash::SHA1) return Scheme::Rsa;
  if (sigAlg == oid::kSha256WithRsa && digest == crypto::Hash::SHA256) return Scheme::Rsa;
  // Plain rsaEncryption takes its digest from the signer's digest algorithm: time-stamp
  // authorities write it so.
  if (sigAlg == oid::kRsaEncryption &&
      (digest == crypto::Hash::SHA1 || digest == crypto::Hash::SHA256))
    return Scheme::Rsa;
  return std::nullopt;
}

Status CheckSignature(const crypto::X509Certificate& cert, Scheme scheme, crypto::Hash digest,
                      ByteView checked, ByteView signature, bool allowNegativeSm2) {
  if (scheme == Scheme::Sm2) {
    // Z and SM3 whatever digest the signer named.
    if (!cert.sm2Curve) return Fail("x509: SM2 verification failure");
    auto e = crypto::Sm2PreHash(cert.sm2Key, {}, checked);
    if (!e) return Fail("x509: SM2 verification failure");
    auto sig = crypto::DecodeSm2Signature(signature, allowNegativeSm2);
    if (!sig || !crypto::Sm2VerifyDigest(cert.sm2Key, *e, *sig)) {
      return Fail("x509: SM2 verification failure");
    }
    return {};
  }
  return crypto::RsaVerifyDigest(cert.rsaKey, digest, crypto::Digest(digest, checked), signature);
}

Status CheckSigner(const SignedData& sd, const SignerInfo& si, crypto::Hash digest,
                   ByteView checked, bool allowNegativeSm2);

Status VerifySigner(const SignedData& sd, const SignerInfo& si, ByteView detached,
                    bool allowNegativeSm2) {
  ByteView embedded = sd.content ? ByteView(*sd.content) : ByteView();
  ByteView data;
  if (si.hasAuthenticatedAttributes) {
    data = !detached.empty() ? detached : embedded;
  } else {
    data = sd.content ? embedded : detached;
    if (data.empty()) data = detached;
  }
  if (data.empty()) return Fail("PKCS7原文不能为空");

  auto digest = DigestOf(si.digestAlgorithm);
  if (!digest) return Fail(kUnsupported);
  if (!si.hasAuthenticatedAttributes) return CheckSigner(sd, si, *digest, data, allowNegativeSm2);
  return VerifySignerDigest(sd, si, crypto::Digest(*digest, data), allowNegativeSm2);
}

}  // namespace

Status VerifySignerDigest(const SignedData& sd, const SignerInfo& si, ByteView actual,
                          bool allowNegativeSm2) {
  auto digest = DigestOf(si.digestAlgorithm);
  if (!digest) return Fail(kUnsupported);
  const Attribute* md = FindAttribute(si.authenticatedAttributes, oid::kMessageDigest);
  if (!md || md->values.empty()) return Fail("pkcs7: attribute type not in attributes");
  common::der::Reader value(md->values.front());
  MW_TRY_ASSIGN(auto&& expected, value.ReadOctetString());
  if (!std::equal(expected.begin(), expected.end(), actual.begin(), actual.end())) {
    return Fail("pkcs7: Message digest mismatch\n\tExpected: " + UpperHex(expected) +
                "\n\tActual  : " + UpperHex(actual));
  }
  Bytes attributesSet = SignedAttributesSet(si.authenticatedAttributes);
  return CheckSigner(sd, si, *digest, attributesSet, allowNegativeSm2);
}

namespace {

Status CheckSigner(const SignedData& sd, const SignerInfo& si, crypto::Hash digest,
                   ByteView checked, bool allowNegativeSm2) {
  const crypto::X509Certificate* cert = nullptr;
  for (const auto& c : sd.certificates) {
    auto id = CertIssuerAndSerial(c.der);
    if (id && *id == si.sid) {
      cert = &c;
      break;
    }
  }
  if (!cert) return Fail("pkcs7: No certificate for signer");

  auto scheme = SchemeOf(si.digestEncryptionAlgorithm, digest);
  if (!scheme) return Fail(kUnsupported);
  return CheckSignature(*cert, *scheme, digest, checked, si.encryptedDigest, allowNegativeSm2);
}

}  // namespace

std::optional<crypto::Hash> DigestOf(const common::der::Oid& a) {
  if (a == oid::kSha1) return crypto::Hash::SHA1;
  if (a == oid::kSha256) return crypto::Hash::SHA256;
  if (a == oid::kSm3 || a == oid::kSm3Second) return crypto::Hash::SM3;
  return std::nullopt;
}

Bytes SignedAttributesSet(const std::vector<Attribute>& attrs) {
  std::vector<Bytes> encodings;
  encodings.reserve(attrs.size());
  for (const Attribute& a : attrs) encodings.push_back(a.raw.empty() ? EncodeAttribute(a) : a.raw);
  common::der::SortSetOf(encodings);
  common::der::Writer w;
  w.Constructed(common::der::kSetTag, [&](common::der::Writer& set) {
    for (const Bytes& e : encodings) set.WriteRaw(e);
  });
  return w.Data();
}

Result<Bytes> VerifyMessage(ByteView input, ByteView detached, bool allowNegativeSm2) {
  MW_TRY_ASSIGN(auto&& m, ReadMessage(input));
  if (!m.signedData) return Fail("pkcs7: Message has no signers");
  return VerifySignedData(*m.signedData, detached, allowNegativeSm2);
}

Result<Bytes> VerifySignedData(const SignedData& sd, ByteView detached, bool allowNegativeSm2) {
  if (sd.signerInfos.empty()) return Fail("pkcs7: Message has no signers");
  for (const SignerInfo& si : sd.signerInfos) {
    if (auto s = VerifySigner(sd, si, detached, allowNegativeSm2); !s) {
      return Fail(s.error());
    }
  }
  // A signer checks either the carried content or the given data, never both: when there are
  // two they must be the same, or the caller would trust bytes no signature covers.
  Bytes content = sd.content.value_or(Bytes());
  if (!content.empty() && !detached.empty() &&
      !std::equal(content.begin(), content.end(), detached.begin(), detached.end())) {
    return Fail("签名消息中的原文与传入的原文不一致");
  }
  return content;
}

}  // namespace mw::middleware::pkcs7
