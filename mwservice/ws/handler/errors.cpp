#include "mwservice/ws/handler/errors.h"

namespace mw::ws::handler {

Error WebError(WebErrorCode code) {
  const char* msg = "";
  switch (code) {
    case ErrMessage:
      msg = "消息错误";
      break;
    case ErrParamFormat:
      msg = "参数格式错误";
      break;
    case ErrIndex:
      msg = "索引错误";
      break;
    case ErrCertNotFound:
      msg = "找不到对应的证书";
      break;
    case ErrDeviceNotFound:
      msg = "找不到对应的设备";
      break;
    case ErrMessageFormat:
      msg = "消息格式错误";
      break;
    case ErrPanic:
      msg = "执行请求出现异常";
      break;
    case ErrSealInit:
      msg = "签章环境初始化失败";
      break;
  }
  return Error::Program(code, msg);
}

namespace {

// ResponseError's members and keys, with the message read where it stands instead of copied.
struct ErrorText : Response {
  std::string_view msg;
  MW_JSON_EXTENDS(ErrorText, Response, MW_F(msg))
};

}  // namespace

std::string CreateErrorResponse(std::string_view /*method*/, const Error& err) {
  ErrorText r;
  r.ret = err.IsProgram() ? static_cast<int32_t>(err.code) : -1;
  r.msg = err.message;
  return json::ToJson(r);
}

}  // namespace mw::ws::handler
