#include "mwservice/seal/context/stand_alone/stand_alone_context.h"

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/context/stand_alone/local_providers.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal {

std::unique_ptr<provider::CertVerifier> SealContextStandAlone::defaultCertVerifier() {
  return std::make_unique<CertVerifyLocal>(Config.Chains);
}

std::unique_ptr<provider::SealVerifier> SealContextStandAlone::defaultSealVerifier(
    provider::CertVerifier* chosenCert) {
  return std::make_unique<SealVerifyLocal>(chosenCert);
}

Status SealContextStandAlone::setSignTime(SignatureCreateParam& cp, const std::string& formatType,
                                          const SignSealParam* param,
                                          std::unique_ptr<provider::TimeStampSigner>& signer) {
  if (param && param->EnableTimeStamp) {
    signer =
        std::make_unique<TimeStampSignerStandAlone>(Config.TimeStampServer, formatType != "GB");
    cp.TimeStampSigner = signer.get();
  } else {
    cp.SignTime = der::Time::InLocalZone(std::chrono::system_clock::now());
  }
  return {};
}

std::string SealContextStandAlone::propertyInfo(const SignatureExtInfo& ext) {
  return ext.DocProperty;
}

Status SealContextStandAlone::stampSignSeal(SignSealResult& r, ByteView data,
                                            const SignSealParam* param) {
  if (!param || !param->EnableTimeStamp) {
    r.SignTime = std::chrono::system_clock::now();
    return {};
  }
  MW_TRY_ASSIGN(auto&& digest, common::GetDigestAlg(Config.TimeStampHashAlg));
  timestamp::DefaultTimeStampSigner tsa(Config.TimeStampServer);
  MW_TRY_ASSIGN(auto&& stamp, timestamp::SignTimeStampWithSource(tsa, data, digest, true));
  // A stamp nobody can check is not handed out.
  MW_TRY(timestamp::UsableTimeStampRespB64(stamp));
  r.TimeStamp = std::move(stamp);
  return {};
}

Result<std::vector<SealItem>> SealContextStandAlone::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> out;
  for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
    if (!PassesFilter(filter, *cert)) continue;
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
  MW_TRY_ASSIGN(auto&& der, middleware::ReadFile(*app, kSealFilePrefix + item.SealSn));
  return ToB64(der);
}

}  // namespace mw::seal
