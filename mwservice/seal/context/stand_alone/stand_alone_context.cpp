#include "mwservice/seal/context/stand_alone/stand_alone_context.h"

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/context/stand_alone/local_providers.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal {

namespace {

std::string B64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

der::Time NowTime() { return der::Time::InLocalZone(std::chrono::system_clock::now()); }
Time Now() { return std::chrono::system_clock::now(); }

}  // namespace

// The verifiers of one call: the request's, else the configured ones, else local ones over the
// configured chains.
struct SealContextStandAlone::Verifiers {
  std::unique_ptr<CertVerifyLocal> ownCert;
  std::unique_ptr<SealVerifyLocal> ownSeal;
  provider::CertVerifier* cert = nullptr;
  provider::SealVerifier* seal = nullptr;

  Verifiers(const SealContextStandAlone& c, const VerifyProviders* p) {
    cert = p && p->CertVerifier ? p->CertVerifier : c.CertVerify;
    if (!cert) {
      ownCert = std::make_unique<CertVerifyLocal>(c.Config.Chains);
      cert = ownCert.get();
    }
    seal = p && p->SealVerifier ? p->SealVerifier : c.SealVerify;
    if (!seal) {
      ownSeal = std::make_unique<SealVerifyLocal>(cert);
      seal = ownSeal.get();
    }
  }
};

// What every item of one signing shares: checked once, before the key is used.
struct SealContextStandAlone::Prepared {
  std::unique_ptr<Verifiers> verifiers;
  std::string certB64;
  std::string formatTag;
  common::SignAlg signAlg = 0;
  common::DigestAlg digestAlg = 0;
  std::unique_ptr<DeviceCertSigner> signer;
};

Result<SealContextStandAlone::Prepared> SealContextStandAlone::prepare(
    const SealItem& item, const std::string& seal, const SignSealParam* param,
    const VerifyProviders* providers) {
  if (!item.Cert) return Fail(NoKeyCertError(item));
  Prepared p;
  p.verifiers = std::make_unique<Verifiers>(*this, providers);
  p.certB64 = B64(item.Cert->Der());
  if (auto st = p.verifiers->seal->Verify(seal, Now(), p.certB64); !st) return Fail(st.error());
  if (auto st = p.verifiers->cert->Verify(p.certB64, Now()); !st) return Fail(st.error());
  auto cert = middleware::ParseCertificateB64(p.certB64);
  if (!cert) return Fail(cert.error());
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

// Sets the sign time or the time-stamp signer by the format tag, then creates the signature.
Result<std::string> SealContextStandAlone::signOne(const Prepared& p, const std::string& seal,
                                                   SignatureCreateParam cp,
                                                   const std::string& formatTag,
                                                   const SignSealParam* param) {
  cp.Seal = seal;
  cp.HashAlg = p.digestAlg;
  cp.SignAlg = p.signAlg;
  if (param) cp.TimeFormat = param->TimeFormat;
  std::optional<TimeStampSignerStandAlone> stamper;
  if (param && param->EnableTimeStamp) {
    stamper.emplace(Config.TimeStampServer, formatTag != "GB");
    cp.TimeStampSigner = &*stamper;
  } else {
    cp.SignTime = NowTime();
  }
  cp.Signer = p.signer.get();
  if (cp.FormatType.empty()) cp.FormatType = p.formatTag;
  return CreateSignatureB64(cp);
}

Result<std::string> SealContextStandAlone::SignSealSignature(const SealItem& item,
                                                             const std::string& seal, ByteView data,
                                                             const SignSealParam* param,
                                                             const VerifyProviders* providers) {
  auto p = prepare(item, seal, param, providers);
  if (!p) return Fail(p.error());
  SignatureCreateParam cp;
  cp.Data = Bytes(data.begin(), data.end());
  return signOne(*p, seal, std::move(cp), p->formatTag, param);
}

Result<std::vector<std::string>> SealContextStandAlone::SignSealSignatureBatch(
    const SealItem& item, const std::string& seal, const std::vector<Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  auto p = prepare(item, seal, param, providers);
  if (!p) return Fail(p.error());
  Runner r;
  r.EnableThreads = batch.EnableThreads;
  r.SignSealSignature = [&](const Bytes& data) {
    SignatureCreateParam cp;
    cp.Data = data;
    return signOne(*p, seal, std::move(cp), p->formatTag, param);
  };
  return r.RunSignSealSignature(datas);
}

Result<std::string> SealContextStandAlone::SignSealHash(const SealItem& item,
                                                        const std::string& seal, ByteView hash,
                                                        const SignatureExtInfo& ext,
                                                        const SignSealParam* param,
                                                        const VerifyProviders* providers) {
  auto p = prepare(item, seal, param, providers);
  if (!p) return Fail(p.error());
  SignatureCreateParam cp;
  cp.Hash = Bytes(hash.begin(), hash.end());
  if (DocPropertyInSignature) cp.PropertyInfo = ext.DocProperty;
  cp.ExtInfo = ext;
  cp.FormatType = ext.SignatureFormat;
  return signOne(*p, seal, std::move(cp), p->formatTag, param);
}

Result<SignSealResult> SealContextStandAlone::signSealOne(const middleware::CertPtr& cert,
                                                          const std::string& certB64,
                                                          const std::string& seal,
                                                          common::SignAlg alg, ByteView data,
                                                          const SignSealParam* param) {
  auto sig = cert->Sign(data, alg);
  if (!sig) return Fail(sig.error());
  SignSealResult r;
  r.Cert = certB64;
  r.Signature = B64(*sig);
  r.Seal = seal;
  r.SignTime = Now();
  const std::string_view name = common::SignAlgName(alg);
  if (name.empty()) return Fail("不支持的签名算法");
  r.SignAlg = std::string(name);
  if (param && param->EnableTimeStamp) {
    auto digest = common::GetDigestAlg(Config.TimeStampHashAlg);
    if (!digest) return Fail(digest.error());
    timestamp::DefaultTimeStampSigner tsa(Config.TimeStampServer);
    auto stamp = timestamp::SignTimeStampWithSource(tsa, data, *digest, true);
    if (!stamp) return Fail(stamp.error());
    // A stamp nobody can check is not handed out.
    if (auto usable = timestamp::UsableTimeStampRespB64(*stamp); !usable)
      return Fail(usable.error());
    r.TimeStamp = std::move(*stamp);
  } else {
    r.SignTime = Now();
  }
  return r;
}

Result<SignSealResult> SealContextStandAlone::SignSeal(const SealItem& item,
                                                       const std::string& seal, ByteView data,
                                                       const SignSealParam* param,
                                                       const VerifyProviders* providers) {
  auto p = prepare(item, seal, param, providers);
  if (!p) return Fail(p.error());
  return signSealOne(item.Cert, p->certB64, seal, p->signAlg, data, param);
}

Result<std::vector<SignSealResult>> SealContextStandAlone::SignSealBatch(
    const SealItem& item, const std::string& seal, const std::vector<Bytes>& datas,
    const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) {
  auto p = prepare(item, seal, param, providers);
  if (!p) return Fail(p.error());
  Runner r;
  r.EnableThreads = batch.EnableThreads;
  r.SignSeal = [&](const Bytes& data) {
    return signSealOne(item.Cert, p->certB64, seal, p->signAlg, data, param);
  };
  return r.RunSignSeal(datas);
}

Result<std::string> SealContextStandAlone::HandSign(const std::string& certSn,
                                                    const HandSignPicInfo& pic, ByteView data,
                                                    const SignSealParam* param,
                                                    const VerifyProviders* providers) {
  middleware::SnCertSelector bySn(certSn);
  auto cert = middleware::SelectCertBySelector(middleware::CertKindSign, bySn);
  if (!cert) return Fail(cert.error());
  Prepared p;
  p.verifiers = std::make_unique<Verifiers>(*this, providers);
  p.certB64 = B64((*cert)->Der());
  if (auto st = p.verifiers->cert->Verify(p.certB64, Now()); !st) return Fail(st.error());
  auto parsed = middleware::ParseCertificateB64(p.certB64);
  if (!parsed) return Fail(parsed.error());
  auto s = GetSignAlg(*parsed, param);
  if (!s) return Fail(s.error());
  auto d = GetDigestAlg(*parsed, param);
  if (!d) return Fail(d.error());
  p.signAlg = *s;
  p.digestAlg = *d;
  p.formatTag = "P7";
  p.signer = std::make_unique<DeviceCertSigner>(*cert);
  SignatureCreateParam cp;
  cp.Data = Bytes(data.begin(), data.end());
  cp.HandSignPic = pic;
  return signOne(p, "", std::move(cp), "P7", param);
}

Result<std::vector<SealItem>> SealContextStandAlone::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> out;
  for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
    if (filter && !filter->CertSn.empty()) {
      const std::string& sn = cert->Parsed().serialDecimal;
      if ((sn.empty() ? std::string("<nil>") : sn) != filter->CertSn) continue;
    }
    auto app = cert->GetApp();
    if (!app) continue;
    auto index = ReadSealIndex(*app);
    if (!index) continue;
    for (const auto& line : *index) {
      SealItem item;
      item.SealSn = line.SealSn;
      item.SealName = line.SealName;
      item.Cert = cert;
      item.Context = this;
      out.push_back(std::move(item));
    }
  }
  return out;
}

Result<std::string> SealContextStandAlone::GetSeal(const SealItem& item) {
  if (!item.Cert) return Fail(NoKeyCertError(item));
  auto app = item.Cert->GetApp();
  if (!app) return Fail(middleware::MError(middleware::ErrCertNotExist));
  auto der = middleware::ReadFile(*app, kSealFilePrefix + item.SealSn);
  if (!der) return Fail(der.error());
  return B64(*der);
}

Status SealContextStandAlone::VerifyCert(const std::string& cert, Time at,
                                         const VerifyProviders* providers) {
  Verifiers v(*this, providers);
  return v.cert->Verify(cert, at);
}

Status SealContextStandAlone::VerifySeal(const std::string& seal, const std::string& cert, Time at,
                                         const VerifyProviders* providers) {
  Verifiers v(*this, providers);
  return v.seal->Verify(seal, at, cert);
}

Status SealContextStandAlone::VerifySealBySn(const std::string& sn, Time at,
                                             const VerifyProviders* providers) {
  Verifiers v(*this, providers);
  return v.seal->VerifyBySn(sn, at);
}

Status SealContextStandAlone::verifySignature(const std::string& signature,
                                              std::optional<Bytes> data, std::optional<Bytes> hash,
                                              const VerifyProviders* providers) {
  Verifiers v(*this, providers);
  SignatureVerifyOptions o;
  o.Data = std::move(data);
  o.Hash = std::move(hash);
  o.CertVerifier = v.cert;
  o.SealVerifier = v.seal;
  return VerifySignatureB64(signature, &o);
}

Status SealContextStandAlone::VerifySealSignature(const std::string& signature, ByteView data,
                                                  const VerifyProviders* providers) {
  return verifySignature(signature, Bytes(data.begin(), data.end()), std::nullopt, providers);
}

Status SealContextStandAlone::VerifySealSignatureHash(const std::string& signature, ByteView hash,
                                                      const VerifyProviders* providers) {
  return verifySignature(signature, std::nullopt, Bytes(hash.begin(), hash.end()), providers);
}

Status SealContextStandAlone::VerifySignSeal(const SignSealResult& result, ByteView data,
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
  Verifiers v(*this, providers);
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
