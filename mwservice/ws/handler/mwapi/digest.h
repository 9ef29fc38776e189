#pragma once
// One-shot software digest of data a page sends.
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct digestRequest {
  std::string alg;  // empty: "SM3"
  std::string data;
  std::string dataFormat;
  std::string charset;
  MW_JSON(digestRequest, MW_F(alg), MW_F(data), MW_F(dataFormat), MW_F(charset))
  MW_REQUIRED(digestRequest, MW_R(data))
};

struct digestResponse : Response {
  std::string digest;  // Base64
  MW_JSON_EXTENDS(digestResponse, Response, MW_F(digest))
};

std::string Digest(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
