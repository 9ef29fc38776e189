#include "mwservice/seal/context/signing/key_signed_context.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal::context::signing {

namespace {

Time Now() { return std::chrono::system_clock::now(); }

}  // namespace

std::string ToB64(asn1::ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Result<asn1::Bytes> StampSource(const common::provider::TimeStampRequestData& r, bool hashFirst) {
  if (!r.Data) return r.Hash;
  if (!hashFirst) return *r.Data;
  return middleware::Digest(r.HashAlg, *r.Data);
}

bool PassesFilter(const ListSealFilter* filter, const middleware::Certificate& cert) {
  if (!filter || filter->CertSn.empty()) return true;
  const std::string& sn = cert.Parsed().serialDecimal;
  return (sn.empty() ? std::string("<nil>") : sn) == filter->CertSn;
}

KeySignedSealContext::Verifiers KeySignedSealContext::choose(const VerifyProviders* p) {
  Verifiers v;
  v.cert = p && p->CertVerifier ? p->CertVerifier : CertVerify;
  if (!v.cert) {
    v.ownCert = defaultCertVerifier();
    v.cert = v.ownCert.get();
  }
  v.seal = p && p->SealVerifier ? p->SealVerifier : SealVerify;
  if (!v.seal) {
    v.ownSeal = defaultSealVerifier(v.cert);
    v.seal = v.ownSeal.get();
  }
  return v;
}

// What every item of one signing shares: checked once, before the key is used.
struct KeySignedSealContext::Prepared {
  Verifiers verifiers;
  std::string seal;
  std::string certB64;
  std::string formatTag;
  common::SignAlg signAlg = 0;
  common::DigestAlg digestAlg = 0;
  std::unique_ptr<DeviceCertSigner> signer;
};

Result<KeySignedSealContext::Prepared> KeySignedSealContext::prepare(
    const SealItem& item, const std::string& seal, const SignSealParam* param,
    const VerifyProviders* providers) {
  if (!item.Cert) return Fail(NoKeyCertError(item));
  Prepared p;
  p.seal = seal;
  p.certB64 = ToB64(item.Cert->Der());
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(p.certB64));
  p.verifiers = choose(providers);
  MW_TRY(p.verifiers.seal->Verify(seal, Now(), p.certB64));
  MW_TRY(p.verifiers.cert->Verify(p.certB64, Now()));
  MW_TRY_ASSIGN(auto&& parsed, asn1::ParseSealB64(seal));
  p.formatTag = parsed->GetFormatType();
  MW_TRY_ASSIGN(auto&& s, GetSignAlg(cert, param));
  MW_TRY_ASSIGN(auto&& d, GetDigestAlg(cert, param));
  p.signAlg = s;
  p.digestAlg = d;
  p.signer = std::make_unique<DeviceCertSigner>(item.Cert);
  return p;
}

Result<std::string> KeySignedSealContext::signOne(const Prepared& p, asn1::SignatureCreateParam cp,
                                                  const SignSealParam* param) {
  cp.Seal = p.seal;
  cp.HashAlg = p.digestAlg;
  cp.SignAlg = p.signAlg;
  if (param) cp.TimeFormat = param->TimeFormat;
  std::unique_ptr<common::provider::TimeStampSigner> stamper;
  MW_TRY(setSignTime(cp, p.formatTag, param, stamper));
  cp.Signer = p.signer.get();
  if (cp.FormatType.empty()) cp.FormatType = p.formatTag;
  return asn1::CreateSignatureB64(cp);
}

Result<std::string> KeySignedSealContext::SignSealSignature(const SealItem& item,
                                                            const std::string& seal,
                                                            asn1::ByteView data,
                                                            const SignSealParam* param,
                                                            const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& p, prepare(item, seal, param, providers));
  asn1::SignatureCreateParam cp;
  cp.Data = asn1::Bytes(data.begin(), data.end());
  return signOne(p, std::move(cp), param);
}

Result<std::vector<std::string>> KeySignedSealContext::SignSealSignatureBatch(
    const SealItem& item, const std::string& seal, const std::vector<asn1::Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& p, prepare(item, seal, param, providers));
  Runner r;
  r.EnableThreads = batch.EnableThreads;
  r.SignSealSignature = [&](const asn1::Bytes& data) {
    asn1::SignatureCreateParam cp;
    cp.Data = data;
    return signOne(p, std::move(cp), param);
  };
  return r.RunSignSealSignature(datas);
}

Result<std::string> KeySignedSealContext::SignSealHash(const SealItem& item,
                                                       const std::string& seal, asn1::ByteView hash,
                                                       const asn1::SignatureExtInfo& ext,
                                                       const SignSealParam* param,
                                                       const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& p, prepare(item, seal, param, providers));
  asn1::SignatureCreateParam cp;
  cp.Hash = asn1::Bytes(hash.begin(), hash.end());
  cp.PropertyInfo = propertyInfo(ext);
  cp.ExtInfo = ext;
  cp.FormatType = ext.SignatureFormat;
  return signOne(p, std::move(cp), param);
}

Result<std::string> KeySignedSealContext::HandSign(const std::string& certSn,
                                                   const asn1::HandSignPicInfo& pic,
                                                   asn1::ByteView data, const SignSealParam* param,
                                                   const VerifyProviders* providers) {
  middleware::SnCertSelector bySn(certSn);
  MW_TRY_ASSIGN(auto&& cert, middleware::SelectCertBySelector(middleware::CertKindSign, bySn));
  Prepared p;
  p.verifiers = choose(providers);
  p.certB64 = ToB64(cert->Der());
  MW_TRY(p.verifiers.cert->Verify(p.certB64, Now()));
  MW_TRY_ASSIGN(auto&& s, GetSignAlg(*cert, param));
  MW_TRY_ASSIGN(auto&& d, GetDigestAlg(*cert, param));
  p.signAlg = s;
  p.digestAlg = d;
  p.formatTag = "P7";
  p.signer = std::make_unique<DeviceCertSigner>(cert);
  asn1::SignatureCreateParam cp;
  cp.Data = asn1::Bytes(data.begin(), data.end());
  cp.HandSignPic = pic;
  return signOne(p, std::move(cp), param);
}

Result<SignSealResult> KeySignedSealContext::signSealOne(const SealItem& item,
                                                         const std::string& certB64,
                                                         const std::string& seal,
                                                         common::SignAlg alg, asn1::ByteView data,
                                                         const SignSealParam* param) {
  MW_TRY_ASSIGN(auto&& sig, item.Cert->Sign(data, alg));
  SignSealResult r;
  r.Cert = certB64;
  r.Signature = ToB64(sig);
  r.Seal = seal;
  r.SignTime = Now();
  const std::string_view name = common::SignAlgName(alg);
  if (name.empty()) return Fail("不支持的签名算法");
  r.SignAlg = std::string(name);
  MW_TRY(stampSignSeal(r, data, param));
  return r;
}

Result<SignSealResult> KeySignedSealContext::SignSeal(const SealItem& item, const std::string& seal,
                                                      asn1::ByteView data,
                                                      const SignSealParam* param,
                                                      const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& batch, SignSealBatch(item, seal, {asn1::Bytes(data.begin(), data.end())},
                                            param, {}, providers));
  return std::move(batch.front());
}

Result<std::vector<SignSealResult>> KeySignedSealContext::SignSealBatch(
    const SealItem& item, const std::string& seal, const std::vector<asn1::Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  if (!item.Cert) return Fail(NoKeyCertError(item));
  const std::string certB64 = ToB64(item.Cert->Der());
  Verifiers v = choose(providers);
  MW_TRY(v.seal->Verify(seal, Now(), certB64));
  MW_TRY(v.cert->Verify(certB64, Now()));
  MW_TRY_ASSIGN(auto&& alg, GetSignAlg(*item.Cert, param));
  Runner r;
  r.EnableThreads = batch.EnableThreads;
  r.SignSeal = [&](const asn1::Bytes& data) {
    return signSealOne(item, certB64, seal, alg, data, param);
  };
  return r.RunSignSeal(datas);
}

Status KeySignedSealContext::VerifyCert(const std::string& cert, Time at,
                                        const VerifyProviders* providers) {
  return choose(providers).cert->Verify(cert, at);
}

Status KeySignedSealContext::VerifySeal(const std::string& seal, const std::string& cert, Time at,
                                        const VerifyProviders* providers) {
  return choose(providers).seal->Verify(seal, at, cert);
}

Status KeySignedSealContext::VerifySealBySn(const std::string& sn, Time at,
                                            const VerifyProviders* providers) {
  return choose(providers).seal->VerifyBySn(sn, at);
}

Status KeySignedSealContext::verifySignature(const std::string& signature,
                                             std::optional<asn1::Bytes> data,
                                             std::optional<asn1::Bytes> hash,
                                             const VerifyProviders* providers) {
  Verifiers v = choose(providers);
  asn1::SignatureVerifyOptions o;
  o.Data = std::move(data);
  o.Hash = std::move(hash);
  o.CertVerifier = v.cert;
  o.SealVerifier = v.seal;
  return asn1::VerifySignatureB64(signature, &o);
}

Status KeySignedSealContext::VerifySealSignature(const std::string& signature, asn1::ByteView data,
                                                 const VerifyProviders* providers) {
  return verifySignature(signature, asn1::Bytes(data.begin(), data.end()), std::nullopt, providers);
}

Status KeySignedSealContext::VerifySealSignatureHash(const std::string& signature,
                                                     asn1::ByteView hash,
                                                     const VerifyProviders* providers) {
  return verifySignature(signature, std::nullopt, asn1::Bytes(hash.begin(), hash.end()), providers);
}

Status KeySignedSealContext::VerifySignSeal(const SignSealResult& result, asn1::ByteView data,
                                            const VerifyProviders* providers) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(result.Cert));
  MW_TRY_ASSIGN(auto&& sig, common::Base64Decode(result.Signature));
  common::SignAlg alg = cert.IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA256_RSA;
  if (!result.SignAlg.empty()) {
    MW_TRY_ASSIGN(auto&& a, common::GetSignAlg(result.SignAlg));
    alg = a;
  }
  asn1::ByteView sigBytes(reinterpret_cast<const uint8_t*>(sig.data()), sig.size());
  MW_TRY(cert.VerifySign(data, sigBytes, alg));
  Verifiers v = choose(providers);
  Time at = result.SignTime;
  if (!result.TimeStamp.empty()) {
    MW_TRY(timestamp::VerifyTimeStampRespB64WithSource(result.TimeStamp, data, *v.cert));
    MW_TRY_ASSIGN(auto&& resp, timestamp::ParseTimeStampRespB64(result.TimeStamp));
    MW_TRY_ASSIGN(auto&& info, resp.GetTSTInfo());
    at = info.GenTime.ToSystemTime();
  }
  MW_TRY(VerifySeal(result.Seal, result.Cert, at, providers));
  return v.cert->Verify(result.Cert, at);
}

}  // namespace mw::seal::context::signing
