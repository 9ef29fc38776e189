#pragma once
// The requests of the cloud crypto service: each record knows its method, path and form.
// Form values are texts: integers in decimal, flags as "true" or "false". Only the token
// request carries headers of its own; the client adds the Bearer header to every other one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "mwservice/common/json.h"

namespace mw::cloud::api::request {

// One value per key; the client encodes it with keys in ascending order.
using Form = std::map<std::string, std::string>;
using Headers = std::map<std::string, std::string>;

class Request {
 public:
  virtual ~Request() = default;
  virtual Form GetForm() const = 0;
  virtual std::optional<Headers> GetHeaders() const { return std::nullopt; }
  virtual std::string GetRequestMethod() const { return "POST"; }
  // The path (and for a GET the query) appended to the service's base URL as it stands.
  virtual std::string GetUrl() const = 0;
};

struct AccessTokenRequest : Request {
  std::string ClientId;
  std::string ClientSecret;
  std::string Scope;
  Form GetForm() const override;
  std::optional<Headers> GetHeaders() const override;
  std::string GetUrl() const override { return "/auth/oauth/token"; }
};

struct GetSealRequest : Request {
  std::string SealSn;
  std::string CertSubjectId;
  std::string Ca;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/seal/api/seal"; }
};

struct SealListRequest : Request {
  std::string Cert;
  std::string CertSubjectId;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/seal/api/list"; }
};

struct SealVerifyRequest : Request {
  std::string SealBase64;
  int64_t Time = 0;  // seconds since 1970; sent in milliseconds, left out when 0
  Form GetForm() const override;
  std::string GetUrl() const override { return "/seal/api/verifySeal"; }
};

struct AddTmpSealRequest : Request {
  std::string SealName;
  uint64_t SealStart = 0;  // seconds since 1970; sent in milliseconds
  std::string SealPicB64;
  std::string SealPicType;
  int SealWidth = 0;
  int SealHeight = 0;
  std::string Cert;
  int CertType = 0;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/seal/api/addTmpSeal"; }
};

struct SealGetFullSealRequest : Request {
  std::string SealSn;
  Form GetForm() const override { return {{"sealSn", SealSn}}; }
  std::string GetUrl() const override { return "/seal/api/getFullSeal"; }
};

struct DataSealVerifyRequest : Request {
  std::string Source;
  std::string SealSignature;
  Form GetForm() const override { return {{"source", Source}, {"sealSignature", SealSignature}}; }
  std::string GetUrl() const override { return "/signature/api/verifySignSeal"; }
};

struct EvidenceReadRequest : Request {
  std::string EvidId;
  bool Verify = false;
  Form GetForm() const override { return {}; }
  std::string GetRequestMethod() const override { return "GET"; }
  // The id travels as one escaped query value: it cannot add or change keys.
  std::string GetUrl() const override;
};

struct EvidenceSaveRequest : Request {
  std::string Type;
  std::string Data;
  bool Verify = false;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/store/api/save"; }
};

struct SignVerifyRequest : Request {
  std::string Source;
  std::string Cert;
  std::string Signature;
  std::string Alg;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/svs/api/verifySign"; }
};

struct CertAndSignVerifyRequest : Request {
  std::string Source;
  std::string Cert;
  std::string Signature;
  std::string Alg;
  int VerifyType = 0;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/svs/api/verifyCertSign"; }
};

struct CertVerifyRequest : Request {
  std::string Cert;
  int VerifyType = 0;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/svs/api/verifyCert"; }
};

struct CertVerifyWithTimeRequest : Request {
  std::string Cert;
  // Seconds since 1970, sent as local "YYYY-MM-DD hh:mm:ss"; none leaves the key out.
  std::optional<int64_t> Time;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/svs/api/verifyCertTime"; }
};

struct TimestampSignRequest : Request {
  std::string Data;
  std::string HashAlg;
  bool HasCert = false;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/timestamp/api/sign"; }
};

struct TimestampSignWithHashRequest : Request {
  std::string Hash;
  std::string HashAlg;
  bool HasCert = false;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/timestamp/api/signHash"; }
};

struct TimestampVerifyRequest : Request {
  std::string Hash;
  std::string HashAlg;
  std::string Data;
  std::string Timestamp;
  std::string Cert;
  Form GetForm() const override;
  std::string GetUrl() const override { return "/timestamp/api/verify"; }
};

// The evidence the store keeps. An absent part is null, and is written back as null.
struct AppData {
  std::string sysName, userId, userName, objectId, objectName, appInfo;
  MW_JSON(AppData, MW_F(sysName), MW_F(userId), MW_F(userName), MW_F(objectId), MW_F(objectName),
          MW_F(appInfo))
};

struct SignData {
  std::string sourceB64, cert, signature, signTime, alg, timeStamp, timeStampCert, timeStampAlg;
  MW_JSON(SignData, MW_F(sourceB64), MW_F(cert), MW_F(signature), MW_F(signTime), MW_F(alg),
          MW_F(timeStamp), MW_F(timeStampCert), MW_F(timeStampAlg))
};

struct SealData {
  std::string sourceB64, cert, signature, signTime, alg, timeStamp, timeStampCert, timeStampAlg,
      seal;
  MW_JSON(SealData, MW_F(sourceB64), MW_F(cert), MW_F(signature), MW_F(signTime), MW_F(alg),
          MW_F(timeStamp), MW_F(timeStampCert), MW_F(timeStampAlg), MW_F(seal))
};

struct SealSignatureData {
  std::string sourceB64, sealSignature;
  MW_JSON(SealSignatureData, MW_F(sourceB64), MW_F(sealSignature))
};

struct FileData {
  std::string fileType, fileName, fileB64;
  MW_JSON(FileData, MW_F(fileType), MW_F(fileName), MW_F(fileB64))
};

struct Evidence {
  std::optional<AppData> app;
  std::optional<SignData> sign;
  std::optional<SealData> seal;
  std::optional<SealSignatureData> sealSignature;
  std::optional<FileData> file;
  std::string type;
  MW_JSON(Evidence, MW_F(app), MW_F(sign), MW_F(seal), MW_F(sealSignature), MW_F(file), MW_F(type))
  // The JSON text.
  std::string String() const { return json::ToJson(*this); }
};

}  // namespace mw::cloud::api::request
