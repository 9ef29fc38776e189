#include "mwservice/seal/context/stand_alone/stand_alone_context.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/context/stand_alone/local_providers.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal::context::stand_alone {

std::unique_ptr<common::provider::CertVerifier> SealContextStandAlone::defaultCertVerifier() {
  return std::make_unique<CertVerifyLocal>(Config.Chains);
}

std::unique_ptr<common::provider::SealVerifier> SealContextStandAlone::defaultSealVerifier(
    common::provider::CertVerifier* chosenCert) {
  return std::make_unique<SealVerifyLocal>(chosenCert);
}

Status SealContextStandAlone::setSignTime(
    asn1::SignatureCreateParam& cp, const std::string& formatType, const SignSealParam* param,
    std::unique_ptr<common::provider::TimeStampSigner>& signer) {
  if (param && param->EnableTimeStamp) {
    signer =
        std::make_unique<TimeStampSignerStandAlone>(Config.TimeStampServer, formatType != "GB");
    cp.TimeStampSigner = signer.get();
  } else {
    cp.SignTime = common::der::Time::InLocalZone(std::chrono::system_clock::now());
  }
  return {};
}

std::string SealContextStandAlone::propertyInfo(const asn1::SignatureExtInfo& ext) {
  return ext.DocProperty;
}

Status SealContextStandAlone::stampSignSeal(SignSealResult& r, asn1::ByteView data,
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

namespace {

// The signing certificates of one key application, in the middleware's order.
struct AppCerts {
  middleware::AppPtr app;
  std::vector<middleware::CertPtr> certs;
};

std::vector<AppCerts> SigningCertsByApp() {
  std::vector<AppCerts> out;
  for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
    auto app = cert->GetApp();
    if (!app) continue;
    auto same =
        std::find_if(out.begin(), out.end(), [&](const AppCerts& a) { return a.app == app; });
    if (same == out.end()) same = out.insert(out.end(), AppCerts{app, {}});
    same->certs.push_back(cert);
  }
  return out;
}

// The certificates of the application that hold the seal; empty when its file cannot be read
// or names none of them.
std::vector<middleware::CertPtr> Holders(middleware::App& app, const std::string& sn,
                                         const std::vector<middleware::CertPtr>& certs) {
  std::vector<middleware::CertPtr> out;
  auto der = middleware::ReadFile(app, kSealFilePrefix + sn);
  if (!der) return out;
  auto seal = asn1::ParseSeal(*der);
  if (!seal) return out;
  for (const auto& cert : certs) {
    if (asn1::VerifySealHolder(**seal, signing::ToB64(cert->Der()))) out.push_back(cert);
  }
  return out;
}

}  // namespace

Result<std::vector<SealItem>> SealContextStandAlone::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> out;
  for (const auto& [app, certs] : SigningCertsByApp()) {
    std::vector<middleware::CertPtr> wanted;
    for (const auto& cert : certs) {
      if (signing::PassesFilter(filter, *cert)) wanted.push_back(cert);
    }
    if (wanted.empty()) continue;
    auto index = ReadSealIndex(*app);
    if (!index) continue;
    for (const auto& line : *index) {
      // Several signing certificates share the application's store: a seal goes only under
      // those that hold it, so a lookup by serial finds the certificate it is bound to.
      const auto holders = Holders(*app, line.SealSn, certs);
      for (const auto& cert : wanted) {
        if (holders.empty() || std::find(holders.begin(), holders.end(), cert) != holders.end())
          out.push_back(SealItem{line.SealSn, line.SealName, cert, this, std::nullopt});
      }
    }
  }
  return out;
}

Result<std::string> SealContextStandAlone::GetSeal(const SealItem& item) {
  if (!item.Cert) return Fail(NoKeyCertError(item));
  auto app = item.Cert->GetApp();
  if (!app) return Fail(middleware::MError(middleware::ErrCertNotExist));
  MW_TRY_ASSIGN(auto&& der, middleware::ReadFile(*app, kSealFilePrefix + item.SealSn));
  return signing::ToB64(der);
}

}  // namespace mw::seal::context::stand_alone
