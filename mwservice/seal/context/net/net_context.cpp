#include "mwservice/seal/context/net/net_context.h"

#include "mwservice/common/sp/server_pool.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal::context::net {

namespace {

// Stamps bytes through the authority at the address (or each server of the pool).
Result<std::string> StampThrough(const std::string& address, asn1::ByteView bytes,
                                 common::DigestAlg alg) {
  std::string stamp;
  auto st = common::sp::Run(address, [&](const std::string& url) -> Status {
    timestamp::DefaultTimeStampSigner tsa(url);
    MW_TRY_ASSIGN(auto&& r, timestamp::SignTimeStampWithSource(tsa, bytes, alg, true));
    stamp = std::move(r);
    return {};
  });
  MW_TRY(st);
  return stamp;
}

}  // namespace

Status CertVerifyNet::Verify(std::string_view certB64, common::provider::Time at) {
  return Client.VerifyCert(std::string(certB64), at);
}

Status SealVerifyNet::Verify(std::string_view sealB64, common::provider::Time at,
                             std::string_view) {
  MW_TRY_ASSIGN(auto&& parsed, asn1::ParseSealB64(sealB64));
  return Client.VerifySeal(std::string(sealB64), at, parsed->GetFormatType());
}

Status SealVerifyNet::VerifyBySn(std::string_view sealSn, common::provider::Time at) {
  MW_TRY_ASSIGN(auto&& status, Client.GetSealStatus(std::string(sealSn), at));
  switch (status) {
    case 1:
      return {};
    case 2:
      return Fail("印章状态已冻结");
    case 3:
      return Fail("印章状态已废除");
    case 4:
      return Fail("印章状态未知");
    default:
      return Fail("印章状态错误");
  }
}

Result<std::string> TimeStampSignerNet::Sign(const common::provider::TimeStampRequestData& r) {
  MW_TRY_ASSIGN(auto&& source, signing::StampSource(r, HashFirst));
  return StampThrough(ServerUrl, source, r.HashAlg);
}

std::unique_ptr<common::provider::CertVerifier> SealContextNet::defaultCertVerifier() {
  return std::make_unique<CertVerifyNet>(client);
}

std::unique_ptr<common::provider::SealVerifier> SealContextNet::defaultSealVerifier(
    common::provider::CertVerifier*) {
  return std::make_unique<SealVerifyNet>(client);
}

Result<std::string> SealContextNet::getServerConfig(const std::string& name,
                                                    const std::string& fallback) {
  json::Value cfg;
  {
    // Concurrent first uses wait for the one fetch.
    std::lock_guard l(configMu_);
    if (!serviceConfig_) {
      auto fetched = client.GetAllConfig();
      if (!fetched) return fallback;
      serviceConfig_ = std::move(*fetched);
    }
    cfg = *serviceConfig_;
  }
  auto it = cfg.find(name);
  if (it == cfg.end()) return fallback;
  if (!it->is_string()) return Fail("签章服务器配置项" + name + "不是字符串");
  return it->get<std::string>();
}

Result<bool> SealContextNet::timeStamped(const SignSealParam* param) {
  // Read first, so that the configuration is fetched whatever the caller asked.
  MW_TRY_ASSIGN(auto&& enable, getServerConfig("base.timeStamp.enable", "0"));
  return enable != "0" && param && param->EnableTimeStamp;
}

Status SealContextNet::setSignTime(asn1::SignatureCreateParam& cp, const std::string& formatType,
                                   const SignSealParam* param,
                                   std::unique_ptr<common::provider::TimeStampSigner>& signer) {
  MW_TRY_ASSIGN(auto&& stamped, timeStamped(param));
  if (!stamped) {
    MW_TRY_ASSIGN(auto&& t, client.GetTime());
    cp.SignTime = common::der::Time::InLocalZone(t);
    return {};
  }
  MW_TRY_ASSIGN(auto&& url, getServerConfig("base.timeStamp.url", ""));
  signer = std::make_unique<TimeStampSignerNet>(url, formatType != "GB");
  cp.TimeStampSigner = signer.get();
  return {};
}

Status SealContextNet::stampSignSeal(SignSealResult& r, asn1::ByteView data,
                                     const SignSealParam* param) {
  MW_TRY_ASSIGN(auto&& stamped, timeStamped(param));
  if (!stamped) {
    MW_TRY_ASSIGN(auto&& t, client.GetTime());
    r.SignTime = t;
    return {};
  }
  MW_TRY_ASSIGN(auto&& url, getServerConfig("base.timeStamp.url", ""));
  MW_TRY_ASSIGN(auto&& hashName, getServerConfig("base.timeStamp.hashAlg", "SM3"));
  MW_TRY_ASSIGN(auto&& alg, common::GetDigestAlg(hashName));
  MW_TRY_ASSIGN(auto&& stamp, StampThrough(url, data, alg));
  // A stamp nobody can check is not handed out.
  MW_TRY(timestamp::UsableTimeStampRespB64(stamp));
  r.TimeStamp = std::move(stamp);
  return {};
}

Result<std::string> SealContextNet::GetSeal(const SealItem& item) {
  return client.GetSeal(item.SealSn);
}

Result<std::vector<SealItem>> SealContextNet::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> out;
  const auto policies = GetSealCertIdPolicies();
  for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
    if (!signing::PassesFilter(filter, *cert)) continue;
    MW_TRY_ASSIGN(auto&& id, cert->GetCertIdMultiCA(*policies));
    MW_TRY_ASSIGN(auto&& infos, client.GetSealList(id, signing::ToB64(cert->Der())));
    for (const auto& info : infos) {
      SealItem item;
      item.SealSn = info.sealSN;
      item.SealName = info.sealName;
      item.Cert = cert;
      item.Context = this;
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace mw::seal::context::net
