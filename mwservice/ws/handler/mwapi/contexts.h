#pragma once
// The methods that reach beyond the keys: the contexts of the context manager, the client
// defaults of the installation, evidence records, the users of the inserted keys and the
// capture of a handwritten signature.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct getContextRequest {
  std::string name;
  std::string type;
  MW_JSON(getContextRequest, MW_F(name), MW_F(type))
  MW_REQUIRED(getContextRequest, MW_R(type))
};

struct getContextInfo {
  bool hasConfig = false;
  MW_JSON(getContextInfo, MW_F(hasConfig))
};

struct getContextResponse : Response {
  getContextInfo info;
  MW_JSON_EXTENDS(getContextResponse, Response, MW_F(info))
};

// The seven keys a page may set; a page never adds trusted chains or moves a default.
struct setContextRequest {
  std::string name;
  std::string type;
  std::string provider;
  std::optional<config::SvsConfig> svs;
  std::optional<config::CloudConfig> cloud;
  std::optional<config::TsConfig> ts;
  std::optional<config::VqeConfig> vqe;
  MW_JSON(setContextRequest, MW_F(name), MW_F(type), MW_F(provider), MW_F(svs), MW_F(cloud),
          MW_F(ts), MW_F(vqe))
  MW_REQUIRED(setContextRequest, MW_R(name), MW_R(type), MW_R(provider))
};

// Defaults for the pages' client code, read from sof.json; the service does not use them.
struct SofConfig {
  std::string sealContext;
  std::string signMethod;
  std::string encryptMethod;
  std::string dataFormat;
  std::string dataCharset;
  std::string signDataFormat;
  std::string signDataCharset;
  bool enableLog = false;
  bool enableSaveSignLog = false;
  std::string timeStampHashAlg;
  bool timeStampHasCert = false;
  std::string verifyContext;
  std::string timeStampContext;
  bool verifyCertWhenSign = false;
  MW_JSON(SofConfig, MW_F(sealContext), MW_F(signMethod), MW_F(encryptMethod), MW_F(dataFormat),
          MW_F(dataCharset), MW_F(signDataFormat), MW_F(signDataCharset), MW_F(enableLog),
          MW_F(enableSaveSignLog), MW_F(timeStampHashAlg), MW_F(timeStampHasCert),
          MW_F(verifyContext), MW_F(timeStampContext), MW_F(verifyCertWhenSign))
};

struct getSofConfigResponse : Response {
  SofConfig config;
  MW_JSON_EXTENDS(getSofConfigResponse, Response, MW_F(config))
};

struct saveEvidenceRequest {
  std::string type;
  std::string data;
  bool verify = false;
  std::string context;  // empty: the default evidence store
  MW_JSON(saveEvidenceRequest, MW_F(type), MW_F(data), MW_F(verify), MW_F(context))
  MW_REQUIRED(saveEvidenceRequest, MW_R(type), MW_R(data))
};

struct saveEvidenceResponse : Response {
  std::string evidId;
  MW_JSON_EXTENDS(saveEvidenceResponse, Response, MW_F(evidId))
};

struct readEvidenceRequest {
  std::string evidId;
  bool verify = false;
  std::string context;
  MW_JSON(readEvidenceRequest, MW_F(evidId), MW_F(verify), MW_F(context))
  MW_REQUIRED(readEvidenceRequest, MW_R(evidId))
};

struct readEvidenceResponse : Response {
  json::Raw data;  // the record as the store gives it; null when it gave none
  MW_JSON_EXTENDS(readEvidenceResponse, Response, MW_F(data))
};

struct nameAndCertId {
  std::string cn;
  std::string certId;       // empty when no policy gives one
  std::string signCertSn;   // decimal
  std::string cryptCertSn;  // the container's first encryption certificate, or empty
  MW_JSON(nameAndCertId, MW_F(cn), MW_F(certId), MW_F(signCertSn), MW_F(cryptCertSn))
};

struct sofGetUserListResponse : Response {
  std::vector<nameAndCertId> data;
  MW_JSON_EXTENDS(sofGetUserListResponse, Response, MW_F(data))
};

struct pmr1EnrollRequest {
  int32_t handSignType = 0;  // 0: 3
  int32_t zoomSize = 0;      // 0: 100
  MW_JSON(pmr1EnrollRequest, MW_F(handSignType), MW_F(zoomSize))
};

struct enrollImageInfo {
  std::string image;  // Base64
  int32_t width = 0;
  int32_t height = 0;
  MW_JSON(enrollImageInfo, MW_F(image), MW_F(width), MW_F(height))
};

struct pmr1EnrollResponse : Response {
  enrollImageInfo imageInfo;
  MW_JSON_EXTENDS(pmr1EnrollResponse, Response, MW_F(imageInfo))
};

std::string GetContext(RequestContext& ctx);
std::string SetContext(RequestContext& ctx);
std::string GetSofConfig(RequestContext& ctx);
std::string SaveEvidence(RequestContext& ctx);
std::string ReadEvidence(RequestContext& ctx);
std::string SofGetUserList(RequestContext& ctx);
std::string Pmr1Enroll(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
