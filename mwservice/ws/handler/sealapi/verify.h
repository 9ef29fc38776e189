#pragma once
// The checks of certificates, seals and seal signatures through a named seal context, with
// the context's own verifiers or the ones the request names.
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::sealapi {

struct verifyCertRequest {
  std::string context;
  std::string cert;  // Base64 DER
  std::string time;  // "2024-03-05 08:09:10" on the local clock; empty: now
  std::string certVerify;
  MW_JSON(verifyCertRequest, MW_F(context), MW_F(cert), MW_F(time), MW_F(certVerify))
  MW_REQUIRED(verifyCertRequest, MW_R(cert))
};

// seal, else sealSn: checked once the context, the verifiers and the time are.
struct verifySealRequest {
  std::string context;
  std::string seal;  // Base64
  std::string cert;  // Base64 DER of the seal's user; may be empty
  std::string sealSn;
  std::string time;  // as in verifyCertRequest
  std::string certVerify;
  std::string sealVerify;
  MW_JSON(verifySealRequest, MW_F(context), MW_F(seal), MW_F(cert), MW_F(sealSn), MW_F(time),
          MW_F(certVerify), MW_F(sealVerify))
};

struct verifySealSignatureRequest {
  std::string context;
  std::string hash;  // Base64; wins over data
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string sealSignature;  // Base64
  std::string certVerify;
  std::string sealVerify;
  MW_JSON(verifySealSignatureRequest, MW_F(context), MW_F(hash), MW_F(data), MW_F(dataFormat),
          MW_F(charset), MW_F(sealSignature), MW_F(certVerify), MW_F(sealVerify))
  MW_REQUIRED(verifySealSignatureRequest, MW_R(context), MW_R(sealSignature))
};

// hash or data, when given, has one item per signature.
struct verifySealSignatureBatchRequest {
  std::string context;
  std::vector<std::string> hash;
  std::vector<std::string> data;
  std::string dataFormat;
  std::string charset;
  std::vector<std::string> sealSignature;
  std::string certVerify;
  std::string sealVerify;
  MW_JSON(verifySealSignatureBatchRequest, MW_F(context), MW_F(hash), MW_F(data), MW_F(dataFormat),
          MW_F(charset), MW_F(sealSignature), MW_F(certVerify), MW_F(sealVerify))
  MW_REQUIRED(verifySealSignatureBatchRequest, MW_R(context))
};

// A result of SignSeal with the data it signed, as a page hands it back.
struct signSealData {
  std::string data;
  std::string cert;       // Base64 DER
  std::string signature;  // Base64
  std::string seal;       // Base64
  std::string timeStamp;  // Base64 time-stamp response; its time wins over signTime
  std::string signTime;   // "2024-03-05 08:09:10" in UTC; empty: now
  std::string signAlg;    // empty: the key's own
  MW_JSON(signSealData, MW_F(data), MW_F(cert), MW_F(signature), MW_F(seal), MW_F(timeStamp),
          MW_F(signTime), MW_F(signAlg))
};

struct verifySignSealRequest : signSealData {
  std::string context;
  std::string dataFormat;
  std::string charset;
  std::string certVerify;
  std::string sealVerify;
  MW_JSON_EXTENDS(verifySignSealRequest, signSealData, MW_F(context), MW_F(dataFormat),
                  MW_F(charset), MW_F(certVerify), MW_F(sealVerify))
  MW_REQUIRED(verifySignSealRequest, MW_R(context), MW_R(data), MW_R(signature), MW_R(cert))
};

struct verifySignSealBatchRequest {
  std::string context;
  std::string dataFormat;
  std::string charset;
  std::vector<sealapi::signSealData> signSealData;
  std::string certVerify;
  std::string sealVerify;
  MW_JSON(verifySignSealBatchRequest, MW_F(context), MW_F(dataFormat), MW_F(charset),
          MW_F(signSealData), MW_F(certVerify), MW_F(sealVerify))
  MW_REQUIRED(verifySignSealBatchRequest, MW_R(context))
};

struct verifyBatchResponse : Response {
  std::vector<kit::verifyResult> result;
  MW_JSON_EXTENDS(verifyBatchResponse, Response, MW_F(result))
};

std::string VerifyCert(RequestContext& ctx);
std::string VerifySeal(RequestContext& ctx);
std::string VerifySealSignature(RequestContext& ctx);
std::string VerifySealSignatureBatch(RequestContext& ctx);
std::string VerifySignSeal(RequestContext& ctx);
std::string VerifySignSealBatch(RequestContext& ctx);

}  // namespace mw::ws::handler::sealapi
