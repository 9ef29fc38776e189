#pragma once
// RFC 3161 time-stamps through the time-stamp contexts: obtaining them over data or digests,
// checking them, and reading the time and the authority's certificate out of one. A
// time-stamp travels as Base64 of the authority's DER response.
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/mwapi/sign.h"  // verifyResult
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct signTimeStampRequest {
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string hashB64;
  std::string hashAlg;  // empty: the context's default
  bool hasCert = false;
  std::string context;
  MW_JSON(signTimeStampRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(hashB64),
          MW_F(hashAlg), MW_F(hasCert), MW_F(context))
};

struct signTimeStampResponse : Response {
  std::string timeStamp;
  MW_JSON_EXTENDS(signTimeStampResponse, Response, MW_F(timeStamp))
};

struct signTimeStampBatchRequest {
  std::vector<std::string> data;
  std::string dataFormat;
  std::string charset;
  std::vector<std::string> hashB64;
  std::string hashAlg;
  bool hasCert = false;
  std::string context;
  MW_JSON(signTimeStampBatchRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(hashB64),
          MW_F(hashAlg), MW_F(hasCert), MW_F(context))
};

struct signTimeStampBatchResponse : Response {
  std::vector<std::string> timeStamp;
  MW_JSON_EXTENDS(signTimeStampBatchResponse, Response, MW_F(timeStamp))
};

struct verifyTimeStampRequest {
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string timeStamp;
  std::string hashB64;
  std::string hashAlg;
  std::string context;
  std::string cert;  // empty: the token's own certificate
  MW_JSON(verifyTimeStampRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(timeStamp),
          MW_F(hashB64), MW_F(hashAlg), MW_F(context), MW_F(cert))
};

struct verifyTimeStampBatchRequest {
  std::vector<std::string> data;
  std::string dataFormat;
  std::string charset;
  std::vector<std::string> timeStamp;
  std::vector<std::string> hashB64;
  std::string hashAlg;
  std::string context;
  std::vector<std::string> cert;  // none, or one per time-stamp
  MW_JSON(verifyTimeStampBatchRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(timeStamp),
          MW_F(hashB64), MW_F(hashAlg), MW_F(context), MW_F(cert))
};

struct verifyTimeStampBatchResponse : Response {
  std::vector<kit::verifyResult> result;
  MW_JSON_EXTENDS(verifyTimeStampBatchResponse, Response, MW_F(result))
};

struct getTimeStampInfoRequest {
  std::string timeStamp;
  MW_JSON(getTimeStampInfoRequest, MW_F(timeStamp))
  MW_REQUIRED(getTimeStampInfoRequest, MW_R(timeStamp))
};

struct timeStampInfoItem {
  std::string time;  // "YYYY-MM-DD hh:mm:ss" in the local zone
  std::string cert;  // Base64, empty when the token carries none
  MW_JSON(timeStampInfoItem, MW_F(time), MW_F(cert))
};

struct getTimeStampInfoResponse : Response {
  timeStampInfoItem timeStampInfo;
  MW_JSON_EXTENDS(getTimeStampInfoResponse, Response, MW_F(timeStampInfo))
};

std::string SignTimeStamp(RequestContext& ctx);
std::string SignTimeStampBatch(RequestContext& ctx);
std::string VerifyTimeStamp(RequestContext& ctx);
std::string VerifyTimeStampBatch(RequestContext& ctx);
std::string GetTimeStampInfo(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
