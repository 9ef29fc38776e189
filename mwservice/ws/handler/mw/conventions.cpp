#include "mwservice/ws/handler/mw/conventions.h"

#include <algorithm>
#include <array>

namespace mw::handler::mwapi {

namespace {

// Methods whose empty parameter is not decoded.
constexpr std::array<std::string_view, 41> kKeepOnEmpty = {
    "GetCerts",
    "SelectCert",
    "Sign",
    "SignBatch",
    "Reload",
    "Login",
    "Logout",
    "SelectDevice",
    "GetDeviceInfo",
    "GetRandom",
    "GetDatas",
    "LoginDevice",
    "LogoutDevice",
    "IsDeviceLogined",
    "SignMessage",
    "SignMessageBatch",
    "GetMessageInfo",
    "EnvelopeMessage",
    "EnvelopeMessageFile",
    "SignMessageHash",
    "GenKeyPair",
    "ImportKeyPair",
    "ImportCert",
    "FireEvent",
    "SignTimeStamp",
    "SignTimeStampBatch",
    "VerifyTimeStamp",
    "VerifyTimeStampBatch",
    "GetTimeStampInfo",
    "Format",
    "Unlock",
    "MKeyLogin",
    "MKeySign",
    "CommonLogin",
    "GenCertReq",
    "SignPreHash",
    "GetPubKeys",
    "ImportCertAndKeyPair",
    "SignFile",
    "Unlock_CFCA",
    "GetSofConfig",
};

// Methods that read no parameter.
constexpr std::array<std::string_view, 4> kNoParam = {"GetDevices", "GetDriverStatus",
                                                      "GetPasswordPolicy", "SofGetUserList"};

template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

EmptyParam EmptyParamOf(std::string_view method) {
  if (In(kNoParam, method)) return EmptyParam::Ignore;
  if (In(kKeepOnEmpty, method)) return EmptyParam::Keep;
  return EmptyParam::Decode;
}

Error ParamError() { return WebError(ErrParamFormat); }

std::string ErrorReply(const RequestContext& ctx, const Error& err) {
  return CreateErrorResponse(ctx.name, err);
}

std::string OkReply() { return R"({"ret":0})"; }

}  // namespace mw::handler::mwapi
