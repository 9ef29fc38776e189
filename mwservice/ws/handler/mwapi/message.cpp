#include "mwservice/ws/handler/mwapi/message.h"

#include <memory>
#include <string_view>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::CertPtr;
using TimeStampPtr = std::shared_ptr<context::TimeStampContext>;

std::string_view AsText(const crypto::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A PIN given with the request logs the certificate's application in; without one, a key that
// wants a login asks through the login hook when it signs.
Status LoginWith(const CertPtr& cert, std::string_view password) {
  if (password.empty()) return {};
  auto app = cert->GetApp();
  if (!app) return Fail(middleware::MError(middleware::ErrDevice));
  return middleware::Login(*app, password);
}

// The named time-stamp context, or the default one.
Result<TimeStampPtr> TimeStampContextOf(const RequestContext& ctx, const std::string& name) {
  return Mw(ctx).contexts->GetTimeStamp(name);
}

// A time-stamp over the bytes, in the context's own digest, with the authority's certificate.
Result<std::string> ObtainTimeStamp(context::TimeStampContext& tsa, std::string_view bytes) {
  return tsa.SignTimeStamp(crypto::AsBytes(bytes), tsa.GetDefaultHashAlg(), true);
}
Result<std::string> ObtainTimeStamp(const RequestContext& ctx, const std::string& contextName,
                                    std::string_view bytes) {
  MW_TRY_ASSIGN(auto&& tsa, TimeStampContextOf(ctx, contextName));
  return ObtainTimeStamp(*tsa, bytes);
}

struct SignForm {
  bool detach = false;
  bool withTimeStamp = false;
  bool compat = false;
};

// With a time-stamp the plain form always; the compatible form has no signed attributes to
// carry one.
Result<std::string> MakeMessage(std::string_view data, middleware::Cert& cert, const SignForm& form,
                                std::string_view timeStamp) {
  auto bytes = crypto::AsBytes(data);
  Result<crypto::Bytes> der =
      form.withTimeStamp ? middleware::Pkcs7SignWithTimeStamp(bytes, cert, form.detach, timeStamp)
      : form.compat      ? middleware::Pkcs7SignCompat(bytes, cert, form.detach)
                         : middleware::Pkcs7Sign(bytes, cert, form.detach);
  MW_TRY(der);
  return B64(*der);
}

// One message checked, against the page's data when it gives some; the carried content in the
// page's format.
Result<std::string> VerifyOne(const std::string& data, const std::string& message,
                              const std::string& dataFormat, const std::string& charset) {
  std::string detached;
  if (!data.empty()) {
    MW_TRY_ASSIGN(auto&& d, common::GetData(data, dataFormat, charset));
    detached = std::move(d);
  }
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(message));
  MW_TRY_ASSIGN(auto&& content,
                middleware::Pkcs7Verify(crypto::AsBytes(der), crypto::AsBytes(detached)));
  if (content.empty()) return std::string();
  return common::ToData(AsText(content), dataFormat, charset);
}

}  // namespace

std::string SignMessage(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signMessageResponse> {
    signMessageRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, kit::getSignCertBySn(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
    MW_TRY(LoginWith(cert, req.password));
    std::string timeStamp = req.timeStamp;
    if (req.withTimeStamp && timeStamp.empty()) {
      MW_TRY_ASSIGN(auto&& ts, ObtainTimeStamp(ctx, req.context, data));
      timeStamp = std::move(ts);
    }
    auto message =
        MakeMessage(data, *cert, {req.detachData, req.withTimeStamp, req.compatP11}, timeStamp);
    MW_TRY(message);
    signMessageResponse r;
    r.message = std::move(*message);
    return r;
  });
}

std::string SignMessageBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signMessageBatchResponse> {
    signMessageBatchRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.data.empty()) return Fail(kit::ParamError());
    if (!req.timeStamp.empty() && req.timeStamp.size() != req.data.size()) {
      return Fail(kit::ParamError());
    }
    MW_TRY_ASSIGN(auto&& cert, kit::getSignCertBySn(ctx, req.sn));
    MW_TRY(LoginWith(cert, req.password));
    // The context is chosen before the first signature, so a missing one signs nothing.
    TimeStampPtr tsa;
    if (req.withTimeStamp && req.timeStamp.empty()) {
      MW_TRY_ASSIGN(auto&& c, TimeStampContextOf(ctx, req.context));
      tsa = std::move(c);
    }
    const SignForm form{req.detachData, req.withTimeStamp, req.compatP11};
    signMessageBatchResponse r;
    for (size_t i = 0; i < req.data.size(); ++i) {
      MW_TRY_ASSIGN(auto&& data, common::GetData(req.data[i], req.dataFormat, req.charset));
      std::string timeStamp;
      if (req.withTimeStamp) {
        if (tsa) {
          MW_TRY_ASSIGN(auto&& ts, ObtainTimeStamp(*tsa, data));
          timeStamp = std::move(ts);
        } else {
          timeStamp = req.timeStamp[i];
        }
      }
      MW_TRY_ASSIGN(auto&& message, MakeMessage(data, *cert, form, timeStamp));
      r.message.push_back(std::move(message));
    }
    return r;
  });
}

std::string SignMessageHash(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signMessageResponse> {
    signMessageHashRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, kit::getSignCertBySn(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& digest, common::Base64Decode(req.hash));
    MW_TRY(LoginWith(cert, req.password));
    const bool sealTimeStamp = req.extAttr && req.extAttr->EnableSealTimeStamp;
    if ((req.withTimeStamp || sealTimeStamp) && req.timeStamp.empty()) {
      // The digest is time-stamped as data.
      MW_TRY_ASSIGN(auto&& ts, ObtainTimeStamp(ctx, req.context, digest));
      req.timeStamp = std::move(ts);
    }
    MW_TRY_ASSIGN(auto&& der, middleware::Pkcs7SignHashWithAttributes(
                                  crypto::AsBytes(digest), req.alg, *cert, req.withTimeStamp,
                                  req.timeStamp, req.extAttr));
    signMessageResponse r;
    r.message = B64(der);
    return r;
  });
}

std::string VerifyMessage(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<verifyMessageResponse> {
    verifyMessageRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& data, VerifyOne(req.data, req.message, req.dataFormat, req.charset));
    verifyMessageResponse r;
    r.data = std::move(data);
    return r;
  });
}

std::string VerifyMessageBatch(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<verifyMessageBatchResponse> {
    verifyMessageBatchRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.message.empty()) return Fail(kit::ParamError());
    if (!req.data.empty() && req.data.size() != req.message.size()) return Fail(kit::ParamError());
    verifyMessageBatchResponse r;
    for (size_t i = 0; i < req.message.size(); ++i) {
      const std::string noData;
      auto data = VerifyOne(req.data.empty() ? noData : req.data[i], req.message[i], req.dataFormat,
                            req.charset);
      verifyMessageResult one;
      one.ok = data.has_value();
      if (data) {
        one.data = std::move(*data);
      } else {
        one.errorMessage = data.error().message;
      }
      r.result.push_back(std::move(one));
    }
    return r;
  });
}

std::string GetMessageInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getMessageInfoResponse> {
    getMessageInfoRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& der, common::Base64Decode(req.message));
    MW_TRY_ASSIGN(auto&& info, middleware::Pkcs7GetSignInfo(crypto::AsBytes(der)));
    getMessageInfoResponse r;
    if (!info.Content.empty()) {
      MW_TRY_ASSIGN(auto&& content,
                    common::ToData(AsText(info.Content), req.dataFormat, req.charset));
      r.messageInfo.content = std::move(content);
    }
    r.messageInfo.signCert = std::move(info.SignCert);
    r.messageInfo.timeStamp = std::move(info.TimeStamp);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
