#pragma once
// What a seal and a seal signature hold, for a page to show: the seal given as data or found
// by serial in a context, the signature of any of the four formats.
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"
#include "mwservice/ws/handler/sealapi/records.h"

namespace mw::ws::handler::sealapi {

// seal, else sealSn (with certId and ca): checked once the context is found.
struct getSealInfoRequest {
  std::string context;
  std::string sealSn;
  std::string certId;
  std::string ca;
  std::string seal;  // Base64
  MW_JSON(getSealInfoRequest, MW_F(context), MW_F(sealSn), MW_F(certId), MW_F(ca), MW_F(seal))
  MW_REQUIRED(getSealInfoRequest, MW_R(context))
};

struct getSealInfoResponse : Response {
  SealInfo sealInfo;
  MW_JSON_EXTENDS(getSealInfoResponse, Response, MW_F(sealInfo))
};

struct getSealSignatureInfoRequest {
  std::string context;
  std::string sealSignature;  // Base64
  MW_JSON(getSealSignatureInfoRequest, MW_F(context), MW_F(sealSignature))
  MW_REQUIRED(getSealSignatureInfoRequest, MW_R(context), MW_R(sealSignature))
};

struct getSealSignatureInfoResponse : Response {
  SealSignatureInfo sealSignatureInfo;
  MW_JSON_EXTENDS(getSealSignatureInfoResponse, Response, MW_F(sealSignatureInfo))
};

std::string GetSealInfo(RequestContext& ctx);
std::string GetSealSignatureInfo(RequestContext& ctx);

}  // namespace mw::ws::handler::sealapi
