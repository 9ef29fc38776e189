#include "mwservice/cloud/api/request/request.h"

#include <ctime>

#include "mwservice/common/base64.h"
#include "mwservice/common/form.h"

namespace mw::cloud::api::request {

namespace {

const char* Flag(bool b) { return b ? "true" : "false"; }

void PutIf(Form& f, const char* key, const std::string& value) {
  if (!value.empty()) f[key] = value;
}

}  // namespace

Form AccessTokenRequest::GetForm() const {
  return {{"grant_type", "client_credentials"}, {"scope", Scope}};
}

std::optional<Headers> AccessTokenRequest::GetHeaders() const {
  return Headers{{"Authorization", "Basic " + common::Base64Encode(ClientId + ":" + ClientSecret)}};
}

Form GetSealRequest::GetForm() const {
  return {{"sealSn", SealSn}, {"certSubjectId", CertSubjectId}, {"ca", Ca}};
}

Form SealListRequest::GetForm() const {
  Form f;
  PutIf(f, "certSubjectId", CertSubjectId);
  PutIf(f, "cert", Cert);
  return f;
}

Form SealVerifyRequest::GetForm() const {
  Form f{{"sealBase64", SealBase64}};
  if (Time != 0) f["time"] = std::to_string(Time * 1000);
  return f;
}

Form AddTmpSealRequest::GetForm() const {
  return {{"sealName", SealName},
          {"sealStart", std::to_string(SealStart * 1000)},
          {"sealPicB64", SealPicB64},
          {"sealPicType", SealPicType},
          {"sealWidth", std::to_string(SealWidth)},
          {"sealHeight", std::to_string(SealHeight)},
          {"cert", Cert},
          {"certType", std::to_string(CertType)}};
}

std::string EvidenceReadRequest::GetUrl() const {
  return "/store/api/read?evidId=" + common::QueryEscape(EvidId) + "&verify=" + Flag(Verify);
}

Form EvidenceSaveRequest::GetForm() const {
  return {{"type", Type}, {"data", Data}, {"verify", Flag(Verify)}};
}

Form SignVerifyRequest::GetForm() const {
  Form f{{"source", Source}, {"cert", Cert}, {"signature", Signature}};
  PutIf(f, "alg", Alg);
  return f;
}

Form CertAndSignVerifyRequest::GetForm() const {
  Form f{{"source", Source}, {"cert", Cert}, {"signature", Signature}};
  PutIf(f, "alg", Alg);
  if (VerifyType != 0) f["verifyType"] = std::to_string(VerifyType);
  return f;
}

Form CertVerifyRequest::GetForm() const {
  Form f{{"cert", Cert}};
  if (VerifyType != 0) f["verifyType"] = std::to_string(VerifyType);
  return f;
}

Form CertVerifyWithTimeRequest::GetForm() const {
  Form f{{"cert", Cert}};
  if (Time) {
    std::time_t t = static_cast<std::time_t>(*Time);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    f["time"] = buf;
  }
  return f;
}

Form TimestampSignRequest::GetForm() const {
  Form f{{"data", Data}, {"hasCert", Flag(HasCert)}};
  PutIf(f, "hashAlg", HashAlg);
  return f;
}

Form TimestampSignWithHashRequest::GetForm() const {
  Form f{{"hash", Hash}, {"hasCert", Flag(HasCert)}};
  PutIf(f, "hashAlg", HashAlg);
  return f;
}

Form TimestampVerifyRequest::GetForm() const {
  Form f{{"hash", Hash}, {"data", Data}, {"timeStamp", Timestamp}};
  PutIf(f, "hashAlg", HashAlg);
  PutIf(f, "cert", Cert);
  return f;
}

}  // namespace mw::cloud::api::request
