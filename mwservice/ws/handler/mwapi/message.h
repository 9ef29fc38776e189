#pragma once
// The signed-message methods: PKCS#7 signed data made with a sign certificate's key (attached
// or detached, with or without a time-stamp, over data or over a digest), verified, and read.
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/middleware/pkcs7.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct signMessageRequest {
  std::string sn;
  std::string data;
  std::string dataFormat;
  std::string charset;
  common::Secret password;
  bool detachData = false;
  bool withTimeStamp = false;
  std::string timeStamp;  // Base64 of a time-stamp response the page already has
  bool compatP11 = false;
  std::string context;  // time-stamp context; empty: the default one
  MW_JSON(signMessageRequest, MW_F(sn), MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(password),
          MW_F(detachData), MW_F(withTimeStamp), MW_F(timeStamp), MW_F(compatP11), MW_F(context))
  MW_REQUIRED(signMessageRequest, MW_R(data))
};

struct signMessageBatchRequest {
  std::string sn;
  std::vector<std::string> data;
  std::string dataFormat;
  std::string charset;
  common::Secret password;
  bool detachData = false;
  bool withTimeStamp = false;
  std::vector<std::string> timeStamp;  // one per data element, or none
  bool compatP11 = false;
  std::string context;
  MW_JSON(signMessageBatchRequest, MW_F(sn), MW_F(data), MW_F(dataFormat), MW_F(charset),
          MW_F(password), MW_F(detachData), MW_F(withTimeStamp), MW_F(timeStamp), MW_F(compatP11),
          MW_F(context))
};

struct signMessageHashRequest {
  std::string sn;
  std::string hash;  // Base64 of the content's digest
  std::string alg;   // the digest's name, for the seal content-digest attribute
  common::Secret password;
  bool withTimeStamp = false;
  std::string timeStamp;
  std::string context;
  std::optional<middleware::ExtAttribute> extAttr;
  MW_JSON(signMessageHashRequest, MW_F(sn), MW_F(hash), MW_F(alg), MW_F(password),
          MW_F(withTimeStamp), MW_F(timeStamp), MW_F(context), MW_F(extAttr))
  MW_REQUIRED(signMessageHashRequest, MW_R(hash))
};

struct signMessageResponse : Response {
  std::string message;  // Base64 of the DER
  MW_JSON_EXTENDS(signMessageResponse, Response, MW_F(message))
};

struct signMessageBatchResponse : Response {
  std::vector<std::string> message;
  MW_JSON_EXTENDS(signMessageBatchResponse, Response, MW_F(message))
};

struct verifyMessageRequest {
  std::string data;  // the content of a detached message
  std::string dataFormat;
  std::string charset;
  std::string message;
  MW_JSON(verifyMessageRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(message))
  MW_REQUIRED(verifyMessageRequest, MW_R(message))
};

struct verifyMessageResponse : Response {
  std::string data;  // the carried content; empty for a detached message
  MW_JSON_EXTENDS(verifyMessageResponse, Response, MW_F(data))
};

struct verifyMessageBatchRequest {
  std::vector<std::string> data;
  std::string dataFormat;
  std::string charset;
  std::vector<std::string> message;
  MW_JSON(verifyMessageBatchRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(message))
};

struct verifyMessageResult {
  bool ok = false;
  std::string errorMessage;
  std::string data;
  MW_JSON(verifyMessageResult, MW_F(ok), MW_F(errorMessage), MW_F(data))
};

struct verifyMessageBatchResponse : Response {
  std::vector<verifyMessageResult> result;
  MW_JSON_EXTENDS(verifyMessageBatchResponse, Response, MW_F(result))
};

struct getMessageInfoRequest {
  std::string message;
  std::string dataFormat;
  std::string charset;
  MW_JSON(getMessageInfoRequest, MW_F(message), MW_F(dataFormat), MW_F(charset))
};

struct messageInfo {
  std::string content;
  std::string signCert;
  std::string timeStamp;
  MW_JSON(messageInfo, MW_F(content), MW_F(signCert), MW_F(timeStamp))
};

struct getMessageInfoResponse : Response {
  struct messageInfo messageInfo;
  MW_JSON_EXTENDS(getMessageInfoResponse, Response, MW_F(messageInfo))
};

std::string SignMessage(RequestContext& ctx);
std::string SignMessageBatch(RequestContext& ctx);
std::string SignMessageHash(RequestContext& ctx);
std::string VerifyMessage(RequestContext& ctx);
std::string VerifyMessageBatch(RequestContext& ctx);
std::string GetMessageInfo(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
