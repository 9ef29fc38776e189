#include "mwservice/seal/context/signing/key_signed_context.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal {

namespace {

Time Now() { return std::chrono::system_clock::now(); }

}  // namespace

std::string ToB64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Result<Bytes> StampSource(const provider::TimeStampRequestData& r, bool hashFirst) {
  if (r.Data.empty()) return r.Hash;
  if (!hashFirst) return r.Data;
  return middleware::Digest(r.HashAlg, r.Data);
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

Result<KeySignedSealContext::Prepared> KeySignedSealContext::prepare(const SealItem& item,
                                                               const std::string& seal,
                                                               const SignSealParam* param,
                                                               const VerifyProviders* providers) {
  if (!item.Cert) return Fail(NoKeyCertError(item));
  Prepared p;
  p.seal = seal;
  p.certB64 = ToB64(item.Cert->Der());
  auto cert = middleware::ParseCertificateB64(p.certB64);
  if (!cert) return Fail(cert.error());
  p.verifiers = choose(providers);
  if (auto st = p.verifiers.seal->Verify(seal, Now(), p.certB64); !st) return Fail(st.error());
  if (auto st = p.verifiers.cert->Verify(p.certB64, Now()); !st) return Fail(st.error());
  auto parsed = ParseSealB64(seal);
  if (!parsed) return Fail(parsed.error());
  p.formatTag = (*parsed)->GetFormatType();
  auto s = GetSignAlg(*cert, param);
  if (!s) return Fail(s.error());
  auto d = GetDigestAlg(*cert, param);
  if (!d) return Fail(d.error());
  p.signAlg = *s;
  p.digestAlg = *d;
  p.signer = std::make_unique<DeviceCertSigner>(item.Cert);
  return p;
}

Result<std::string> KeySignedSealContext::signOne(const Prepared& p, SignatureCreateParam cp,
                                               const SignSealParam* param) {
  cp.Seal = p.seal;
  cp.HashAlg = p.digestAlg;
  cp.SignAlg = p.signAlg;
  if (param) cp.TimeFormat = param->TimeFormat;
  std::unique_ptr<provider::TimeStampSigner> stamper;
  if (auto st = setSignTime(cp, p.formatTag, param, stamper); !st) return Fail(st.error());
  cp.Signer = p.signer.get();
  if (cp.FormatType.empty()) cp.FormatType = p.formatTag;
  return CreateSignatureB64(cp);
}

Result<std::string> KeySignedSealContext::SignSealSignature(const SealItem& item,
                                                         const std::string& seal, ByteView data,
                                                         const SignSealParam* param,
                                                         const VerifyProviders* providers) {
  auto p = prepare(item, seal, param, providers);
  if (!p) return Fail(p.error());
  SignatureCreateParam cp;
  cp.Data = Bytes(data.begin(), data.end());
  return signOne(*p, std::move(cp), param);
}

Result<std::vector<std::string>> KeySignedSealContext::SignSealSignatureBatch(
    const SealItem& item, const std::string& seal, const std::vector<Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  auto p = prepare(item, seal, param, providers);
  if (!p) return Fail(p.error());
  Runner r;
  r.EnableThreads = batch.EnableThreads;
  r.SignSealSignature = [&](const Bytes& data) {
    SignatureCreateParam cp;
    cp.Data = data;
    return signOne(*p, std::move(cp), param);
  };
  return r.RunSignSealSignature(datas);
}

Result<std::string> KeySignedSealContext::SignSealHash(const SealItem& item, const std::string& seal,
                                                    ByteView hash, const SignatureExtInfo& ext,
                                                    const SignSealParam* param,
                                                    const VerifyProviders* providers) {
  auto p = prepare(item, seal, param, providers);
  if (!p) return Fail(p.error());
  SignatureCreateParam cp;
  cp.Hash = Bytes(hash.begin(), hash.end());
  cp.PropertyInfo = propertyInfo(ext);
  cp.ExtInfo = ext;
  cp.FormatType = ext.SignatureFormat;
  return signOne(*p, std::move(cp), param);
}

Result<std::string> KeySignedSealContext::HandSign(const std::string& certSn,
                                                const HandSignPicInfo& pic, ByteView data,
                                                const SignSealParam* param,
                                                const VerifyProviders* providers) {
  middleware::SnCertSelector bySn(certSn);
  auto cert = middleware::SelectCertBySelector(middleware::CertKindSign, bySn);
  if (!cert) return Fail(cert.error());
  Prepared p;
  p.verifiers = choose(providers);
  p.certB64 = ToB64((*cert)->Der());
  if (auto st = p.verifiers.cert->Verify(p.certB64, Now()); !st) return Fail(st.error());
  auto s = GetSignAlg(**cert, param);
  if (!s) return Fail(s.error());
  auto d = GetDigestAlg(**cert, param);
  if (!d) return Fail(d.error());
  p.signAlg = *s;
  p.digestAlg = *d;
  p.formatTag = "P7";
  p.signer = std::make_unique<DeviceCertSigner>(*cert);
  SignatureCreateParam cp;
  cp.Data = Bytes(data.begin(), data.end());
  cp.HandSignPic = pic;
  return signOne(p, std::move(cp), param);
}

Result<SignSealResult> KeySignedSealContext::signSealOne(const SealItem& item,
                                                      const std::string& certB64,
                                                      const std::string& seal,
                                                      common::SignAlg alg, ByteView data,
                                                      const SignSealParam* param) {
  auto sig = item.Cert->Sign(data, alg);
  if (!sig) return Fail(sig.error());
  SignSealResult r;
  r.Cert = certB64;
  r.Signature = ToB64(*sig);
  r.Seal = seal;
  r.SignTime = Now();
  const std::string_view name = common::SignAlgName(alg);
  if (name.empty()) return Fail("不支持的签名算法");
  r.SignAlg = std::string(name);
  if (auto st = stampSignSeal(r, data, param); !st) return Fail(st.error());
  return r;
}

Result<SignSealResult> KeySignedSealContext::SignSeal(const SealItem& item, const std::string& seal,
                                                   ByteView data, const SignSealParam* param,
                                                   const VerifyProviders* providers) {
  auto batch = SignSealBatch(item, seal, {Bytes(data.begin(), data.end())}, param, {}, providers);
  if (!batch) return Fail(batch.error());
  return std::move(batch->front());
}

Result<std::vector<SignSealResult>> KeySignedSealContext::SignSealBatch(
    const SealItem& item, const std::string& seal, const std::vector<Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  if (!item.Cert) return Fail(NoKeyCertError(item));
  const std::string certB64 = ToB64(item.Cert->Der());
  Verifiers v = choose(providers);
  if (auto st = v.seal->Verify(seal, Now(), certB64); !st) return Fail(st.error());
  if (auto st = v.cert->Verify(certB64, Now()); !st) return Fail(st.error());
  auto alg = GetSignAlg(*item.Cert, param);
  if (!alg) return Fail(alg.error());
  Runner r;
  r.EnableThreads = batch.EnableThreads;
  r.SignSeal = [&](const Bytes& data) {
    return signSealOne(item, certB64, seal, *alg, data, param);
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

Status KeySignedSealContext::verifySignature(const std::string& signature, std::optional<Bytes> data,
                                          std::optional<Bytes> hash,
                                          const VerifyProviders* providers) {
  Verifiers v = choose(providers);
  SignatureVerifyOptions o;
  o.Data = std::move(data);
  o.Hash = std::move(hash);
  o.CertVerifier = v.cert;
  o.SealVerifier = v.seal;
  return VerifySignatureB64(signature, &o);
}

Status KeySignedSealContext::VerifySealSignature(const std::string& signature, ByteView data,
                                              const VerifyProviders* providers) {
  return verifySignature(signature, Bytes(data.begin(), data.end()), std::nullopt, providers);
}

Status KeySignedSealContext::VerifySealSignatureHash(const std::string& signature, ByteView hash,
                                                  const VerifyProviders* providers) {
  return verifySignature(signature, std::nullopt, Bytes(hash.begin(), hash.end()), providers);
}

Status KeySignedSealContext::VerifySignSeal(const SignSealResult& result, ByteView data,
                                         const VerifyProviders* providers) {
  auto cert = middleware::ParseCertificateB64(result.Cert);
  if (!cert) return Fail(cert.error());
  auto sig = common::Base64Decode(result.Signature);
  if (!sig) return Fail(sig.error());
  common::SignAlg alg = cert->IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA256_RSA;
  if (!result.SignAlg.empty()) {
    auto a = common::GetSignAlg(result.SignAlg);
    if (!a) return Fail(a.error());
    alg = *a;
  }
  ByteView sigBytes(reinterpret_cast<const uint8_t*>(sig->data()), sig->size());
  if (auto st = cert->VerifySign(data, sigBytes, alg); !st) return st;
  Verifiers v = choose(providers);
  Time at = result.SignTime;
  if (!result.TimeStamp.empty()) {
    if (auto st = timestamp::VerifyTimeStampRespB64WithSource(result.TimeStamp, data, *v.cert); !st)
      return st;
    auto resp = timestamp::ParseTimeStampRespB64(result.TimeStamp);
    if (!resp) return Fail(resp.error());
    auto info = resp->GetTSTInfo();
    if (!info) return Fail(info.error());
    at = info->GenTime.ToSystemTime();
  }
  if (auto st = VerifySeal(result.Seal, result.Cert, at, providers); !st) return st;
  return v.cert->Verify(result.Cert, at);
}

}  // namespace mw::seal
