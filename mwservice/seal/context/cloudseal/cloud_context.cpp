#include "mwservice/seal/context/cloudseal/cloud_context.h"

#include "mwservice/middleware/device_list.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal::context::cloudseal {

namespace {

int64_t UnixSeconds(common::provider::Time at) {
  return std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
}

Result<std::string> Stamp(cloud::api::ZavroCloudClient& client, asn1::ByteView bytes,
                          const std::string& hashName) {
  cloud::api::request::TimestampSignRequest req;
  req.Data = signing::ToB64(bytes);
  req.HashAlg = hashName;
  req.HasCert = true;
  cloud::api::response::StringResponse resp;
  MW_TRY(client.Execute(req, resp));
  return resp.data;
}

}  // namespace

Status CertVerifyCloud::Verify(std::string_view certB64, common::provider::Time at) {
  cloud::api::request::CertVerifyWithTimeRequest req;
  req.Cert = std::string(certB64);
  req.Time = UnixSeconds(at);
  cloud::api::response::BasicResponse resp;
  return Client->Execute(req, resp);
}

Status SealVerifyCloud::Verify(std::string_view sealB64, common::provider::Time at,
                               std::string_view) {
  cloud::api::request::SealVerifyRequest req;
  req.SealBase64 = std::string(sealB64);
  req.Time = UnixSeconds(at);
  cloud::api::response::BasicResponse resp;
  return Client->Execute(req, resp);
}

Status SealVerifyCloud::VerifyBySn(std::string_view sealSn, common::provider::Time at) {
  cloud::api::request::GetSealRequest req;
  req.SealSn = std::string(sealSn);
  cloud::api::response::GetSealResponse resp;
  MW_TRY(Client->Execute(req, resp));
  return Verify(resp.data.sealB64, at, "");
}

Result<std::string> TimeStampSignerCloud::Sign(const common::provider::TimeStampRequestData& r) {
  static constexpr const char* kNames[] = {"SM3", "SHA1", "SHA256", "MD5"};
  if (r.HashAlg < 1 || r.HashAlg > 4) return Fail("摘要算法不支持");
  MW_TRY_ASSIGN(auto&& source, signing::StampSource(r, HashFirst));
  return Stamp(*Client, source, kNames[r.HashAlg - 1]);
}

std::unique_ptr<common::provider::CertVerifier> SealContextCloud::defaultCertVerifier() {
  return std::make_unique<CertVerifyCloud>(client);
}

std::unique_ptr<common::provider::SealVerifier> SealContextCloud::defaultSealVerifier(
    common::provider::CertVerifier*) {
  return std::make_unique<SealVerifyCloud>(client);
}

Status SealContextCloud::setSignTime(asn1::SignatureCreateParam& cp, const std::string& formatType,
                                     const SignSealParam* param,
                                     std::unique_ptr<common::provider::TimeStampSigner>& signer) {
  if (param && param->EnableTimeStamp) {
    signer = std::make_unique<TimeStampSignerCloud>(client, formatType != "GB");
    cp.TimeStampSigner = signer.get();
  } else {
    cp.SignTime = common::der::Time::InLocalZone(std::chrono::system_clock::now());
  }
  return {};
}

Status SealContextCloud::stampSignSeal(SignSealResult& r, asn1::ByteView data,
                                       const SignSealParam* param) {
  if (!param || !param->EnableTimeStamp) {
    r.SignTime = std::chrono::system_clock::now();
    return {};
  }
  MW_TRY_ASSIGN(auto&& stamp, Stamp(*client, data, "SM3"));
  // A stamp nobody can check is not handed out.
  MW_TRY(timestamp::UsableTimeStampRespB64(stamp));
  r.TimeStamp = std::move(stamp);
  return {};
}

Result<std::vector<SealItem>> SealContextCloud::ListSeal(const ListSealFilter* filter) {
  std::vector<SealItem> out;
  for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
    if (!signing::PassesFilter(filter, *cert)) continue;
    cloud::api::request::SealListRequest req;
    req.Cert = signing::ToB64(cert->Der());
    cloud::api::response::SealListResponse resp;
    MW_TRY(client->Execute(req, resp));
    for (const auto& s : resp.data) {
      SealItem item;
      item.SealSn = s.sealSn;
      item.SealName = s.sealName;
      item.Cert = cert;
      item.Context = this;
      out.push_back(std::move(item));
    }
  }
  return out;
}

Result<std::string> SealContextCloud::GetSeal(const SealItem& item) {
  cloud::api::request::GetSealRequest req;
  req.SealSn = item.SealSn;
  if (item.Cert) {
    MW_TRY_ASSIGN(auto&& id, item.Cert->GetCertIdMultiCA(*GetSealCertIdPolicies()));
    req.CertSubjectId = id;
    req.Ca = item.Cert->GetIssuerItem(0).value_or("");
  }
  cloud::api::response::GetSealResponse resp;
  MW_TRY(client->Execute(req, resp));
  return resp.data.sealB64;
}

Status SealContextCloud::VerifySealSignature(const std::string& signature, asn1::ByteView data,
                                             const VerifyProviders* providers) {
  if (providers && providers->CertVerifier && providers->SealVerifier)
    return KeySignedSealContext::VerifySealSignature(signature, data, providers);
  cloud::api::request::DataSealVerifyRequest req;
  req.Source = signing::ToB64(data);
  req.SealSignature = signature;
  cloud::api::response::BasicResponse resp;
  return client->Execute(req, resp);
}

Result<std::string> SealContextCloud::GenTmpSeal(const GenTempSealRequest& request) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(request.Cert));
  cloud::api::request::AddTmpSealRequest req;
  req.SealName = cert.GetSubjectItem(0).value_or("");
  req.SealStart = static_cast<uint64_t>(UnixSeconds(std::chrono::system_clock::now()));
  req.SealPicB64 = request.Pic;
  req.SealPicType = request.PicType;
  req.SealWidth = request.SealWidth;
  req.SealHeight = request.SealHeight;
  req.Cert = request.Cert;
  req.CertType = 1;
  cloud::api::response::StringResponse resp;
  MW_TRY(client->Execute(req, resp));
  return resp.data;
}

Result<bool> SealContextCloud::IsTmpSeal(const std::string& sealSn) {
  cloud::api::request::SealGetFullSealRequest req;
  req.SealSn = sealSn;
  cloud::api::response::GetSealResponse resp;
  if (auto st = client->Execute(req, resp); !st) {
    if (st.error().What() == "印章不存在") return true;
    return Fail(st.error());
  }
  return resp.data.sealSn.empty();
}

}  // namespace mw::seal::context::cloudseal
