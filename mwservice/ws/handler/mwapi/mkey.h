#pragma once
// Signing through a mobile-key context: the person confirms on the phone, and the call waits
// for as long as the context does.
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct mKeyLoginRequest {
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string context;  // empty: the default mobile-key context
  MW_JSON(mKeyLoginRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(context))
};

struct mKeySignRequest {
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string context;
  std::string userId;  // handed on as it is, also when empty
  MW_JSON(mKeySignRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(context), MW_F(userId))
};

struct commonLoginRequest {
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string app;
  std::string defaultType;
  std::string context;
  MW_JSON(commonLoginRequest, MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(app),
          MW_F(defaultType), MW_F(context))
};

struct mKeyLoginResult {
  std::string cert;
  std::string signature;
  std::string userId;
  MW_JSON(mKeyLoginResult, MW_F(cert), MW_F(signature), MW_F(userId))
};

struct mKeyLoginResponse : Response {
  mKeyLoginResult result;
  MW_JSON_EXTENDS(mKeyLoginResponse, Response, MW_F(result))
};

struct mKeySignResult {
  std::string cert;
  std::string signature;
  MW_JSON(mKeySignResult, MW_F(cert), MW_F(signature))
};

struct mKeySignResponse : Response {
  mKeySignResult result;
  MW_JSON_EXTENDS(mKeySignResponse, Response, MW_F(result))
};

struct commonLoginResult {
  std::string cert;
  std::string signature;
  std::string type;
  std::string userId;
  std::string token;
  MW_JSON(commonLoginResult, MW_F(cert), MW_F(signature), MW_F(type), MW_F(userId), MW_F(token))
};

struct commonLoginResponse : Response {
  commonLoginResult result;
  MW_JSON_EXTENDS(commonLoginResponse, Response, MW_F(result))
};

std::string MKeyLogin(RequestContext& ctx);
std::string MKeySign(RequestContext& ctx);
std::string CommonLogin(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
