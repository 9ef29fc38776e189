#pragma once
// The login methods: log a certificate's or a device's application in and out, ask whether it
// is logged in, and read its PIN counters.
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct loginRequest {
  std::string sn;
  common::Secret password;
  MW_JSON(loginRequest, MW_F(sn), MW_F(password))
};

struct loginResponse : Response {
  int32_t retryTimes = 0;
  std::string sn;
  MW_JSON_EXTENDS(loginResponse, Response, MW_F(retryTimes), MW_F(sn))
};

struct logoutRequest {
  std::string sn;
  MW_JSON(logoutRequest, MW_F(sn))
};

struct deviceAppRequest {
  std::string deviceId;
  std::string app;
  MW_JSON(deviceAppRequest, MW_F(deviceId), MW_F(app))
};

struct loginDeviceRequest {
  std::string deviceId;
  std::string app;
  common::Secret password;
  MW_JSON(loginDeviceRequest, MW_F(deviceId), MW_F(app), MW_F(password))
};

struct loginInfo {
  std::string deviceId;
  std::string app;
  bool isLogined = false;
  MW_JSON(loginInfo, MW_F(deviceId), MW_F(app), MW_F(isLogined))
};

struct isDeviceLoginedResponse : Response {
  struct loginInfo loginInfo;
  MW_JSON_EXTENDS(isDeviceLoginedResponse, Response, MW_F(loginInfo))
};

struct getPasswordInfoRequest {
  std::string sn;
  std::string path;
  MW_JSON(getPasswordInfoRequest, MW_F(sn), MW_F(path))
};

struct passwordInfo {
  uint32_t maxRetryCount = 0;
  uint32_t remainRetryCount = 0;
  bool defaultPin = false;
  MW_JSON(passwordInfo, MW_F(maxRetryCount), MW_F(remainRetryCount), MW_F(defaultPin))
};

struct getPasswordInfoResponse : Response {
  passwordInfo info;
  MW_JSON_EXTENDS(getPasswordInfoResponse, Response, MW_F(info))
};

std::string Login(RequestContext& ctx);
std::string Logout(RequestContext& ctx);
std::string LoginDevice(RequestContext& ctx);
std::string LogoutDevice(RequestContext& ctx);
std::string IsDeviceLogined(RequestContext& ctx);
std::string GetPasswordInfo(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
