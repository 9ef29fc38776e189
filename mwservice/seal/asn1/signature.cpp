#include "mwservice/seal/asn1/signature.h"

#include <sstream>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal::asn1 {
namespace {

template <class T>
Result<std::unique_ptr<SignatureParser>> Boxed(Result<T> r) {
  MW_TRY(r);
  return std::unique_ptr<SignatureParser>(std::make_unique<T>(std::move(*r)));
}

Bytes Decoded(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Result<Bytes> SignatureParser::UpdateSignatureAndMake(ByteView) const {
  return Fail("不支持此操作");
}

std::string SignatureParser::String() const {
  std::ostringstream out;
  Print(out, 0);
  return out.str();
}

Result<std::unique_ptr<SignatureParser>> ParseSignatureFormat(ByteView der,
                                                              std::string_view format) {
  if (format == "GM") return Boxed(ParseSignatureGm(der));
  if (format == "GB") return Boxed(ParseSignatureGb(der));
  if (format == "TX") return Boxed(ParseSignatureTx(der));
  if (format == "P7") return Boxed(ParseSignatureP7(der));
  return Fail("不支持的签章格式类型:" + std::string(format));
}

Result<std::unique_ptr<SignatureParser>> ParseSignature(ByteView der) {
  for (const char* f : {"GM", "TX", "GB"}) {
    if (auto p = ParseSignatureFormat(der, f)) return p;
  }
  return ParseSignatureFormat(der, "P7");
}

Result<std::unique_ptr<SignatureParser>> ParseSignatureB64(std::string_view text) {
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(text));
  return ParseSignature(Decoded(der));
}

Result<Bytes> CreateSignature(const SignatureCreateParam& param) {
  const std::string& f = param.FormatType;
  if (f == "GM") return CreateSignatureGm(param);
  if (f == "GB") return CreateSignatureGb(param);
  if (f == "TX") return CreateSignatureTx(param);
  if (f == "P7") return CreateSignatureP7(param);
  return Fail("不支持的签章格式类型:" + f);
}

Result<std::string> CreateSignatureB64(const SignatureCreateParam& param) {
  MW_TRY_ASSIGN(auto&& der, CreateSignature(param));
  return Base64(der);
}

Status VerifySignature(ByteView der, const SignatureVerifyOptions* options) {
  SignatureVerifyOptions none;
  const SignatureVerifyOptions& o = options ? *options : none;
  common::provider::NoneCertVerifier acceptAll;
  common::provider::CertVerifier& certs = o.CertVerifier ? *o.CertVerifier : acceptAll;

  MW_TRY_ASSIGN(auto&& sig, ParseSignature(der));
  const SignatureParser& s = *sig;
  MW_TRY_ASSIGN(auto&& at, s.GetSignTime());
  MW_TRY_ASSIGN(auto&& signer, s.GetSignerCert());
  auto when = at.ToSystemTime();
  MW_TRY(certs.Verify(signer, when));

  if (auto seal = s.GetSeal()) {
    if (o.SealVerifier) {
      MW_TRY(o.SealVerifier->Verify(*seal, when, signer));
    } else {
      SealVerifyOptions so;
      so.Time = when;
      so.SignerCert = signer;
      so.IssuerCert = o.IssuerCert;
      so.CertVerifier = &certs;
      MW_TRY(VerifySealB64(*seal, &so));
    }
  }

  if (auto stamp = s.GetTimeStamp()) {
    Status v;
    if (s.GetFormatType() == "GB") {
      MW_TRY_ASSIGN(auto&& value, s.GetSignSignature());
      v = timestamp::VerifyTimeStampRespB64WithSource(*stamp, ByteView(value), certs);
    } else if (o.Hash) {
      v = timestamp::VerifyTimeStampRespB64WithSource(*stamp, ByteView(*o.Hash), certs);
    } else {
      std::optional<ByteView> data;
      if (o.Data) data = ByteView(*o.Data);
      v = timestamp::VerifyTimeStampRespB64WithSourceTwice(*stamp, data, certs);
    }
    MW_TRY(v);
  }

  if (o.Hash) return s.VerifySignatureHash(ByteView(*o.Hash));
  std::optional<ByteView> data;
  if (o.Data) data = ByteView(*o.Data);
  return s.VerifySignature(data);
}

Status VerifySignatureB64(std::string_view text, const SignatureVerifyOptions* options) {
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(text));
  return VerifySignature(Decoded(der), options);
}

// ---- Shared steps of the formats ----

Result<Bytes> SignedDigest(const SignatureCreateParam& param) {
  if (param.Data) return middleware::Digest(param.HashAlg, *param.Data);
  return param.Hash.value_or(Bytes{});
}

Result<Bytes> SignerCertDer(const SignatureCreateParam& param) {
  if (!param.Signer) return Fail("签名者为空");
  MW_TRY_ASSIGN(auto&& b64, param.Signer->GetCert());
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(b64));
  return Decoded(der);
}

Result<Bytes> TakeTimeStamp(const SignatureCreateParam& param,
                            const common::provider::TimeStampRequestData& req) {
  MW_TRY_ASSIGN(auto&& b64, param.TimeStampSigner->Sign(req));
  return timestamp::UsableTimeStampRespB64(b64);
}

Result<Bytes> EncodeSignTime(common::der::Time t) {
  t.nanos = 0;  // UTCTime holds no fraction, and callers pass the clock's reading
  return common::der::EncodeTime(t);
}

Result<common::der::Time> TimeStampTime(ByteView resp) {
  MW_TRY_ASSIGN(auto&& r, timestamp::ParseTimeStampResp(resp));
  MW_TRY_ASSIGN(auto&& info, r.GetTSTInfo());
  return info.GenTime;
}

Status CheckCertSignature(ByteView certDer, ByteView tbs, ByteView signature,
                          const common::der::Oid& alg, ByteView dataHash,
                          std::optional<ByteView> data, std::optional<ByteView> hash) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificate(certDer));
  common::SignAlg code = SignAlgOfOid(alg);
  MW_TRY(cert.VerifySign(tbs, signature, code));
  Bytes computed;
  if (data) {
    MW_TRY_ASSIGN(auto&& d, middleware::Digest(code, *data));
    computed = std::move(d);
    hash = computed;
  }
  if (hash && !std::equal(hash->begin(), hash->end(), dataHash.begin(), dataHash.end()))
    return Fail("原文摘要不一致");
  return {};
}

Status CertSignedSignature::VerifySignature(std::optional<ByteView> data) const {
  return CheckCertSignature(Cert, signed_, Signature, Algorithm(), DataHash, data, std::nullopt);
}

Status CertSignedSignature::VerifySignatureHash(std::optional<ByteView> hash) const {
  return CheckCertSignature(Cert, signed_, Signature, Algorithm(), DataHash, std::nullopt, hash);
}

Result<Bytes> ContentDigest(common::DigestAlg alg, ByteView digest) {
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& s) {
    s.WriteOid(OidOfDigestAlg(alg));
    s.WriteOctetString(digest);
  });
  return std::move(w).Finish();
}

std::string EmbeddedSealText(const SealParser& seal) {
  std::ostringstream out;
  seal.Print(out, 2);
  std::string s = out.str();
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace mw::seal::asn1
