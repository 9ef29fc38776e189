#pragma once
// The key application a p11 method works on: a certificate's own, or "DEZU_ECC_APP" when the
// method starts from a device (the KLDevice methods, and the fallbacks that choose a device);
// and the shape of the methods on it that answer ret alone.
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::ws::handler::p11 {

inline constexpr char kEccAppName[] = "DEZU_ECC_APP";

// The certificate's application; the error of a removed key once it has gone.
Result<middleware::AppPtr> AppOfCert(const middleware::CertPtr& cert);
// DEZU_ECC_APP of the device: "找不到指定的应用" when it has none.
Result<middleware::AppPtr> EccAppOf(const middleware::DevicePtr& device);
// DEZU_ECC_APP of the device whose serial is sn (getDeviceBySN).
Result<middleware::AppPtr> EccAppBySN(const std::string& sn);

// Decodes the request and runs the body on it: {"ret":0}, or the error reply of its failure.
template <class Request, class Body>
std::string AnswerRet(RequestContext& ctx, Body&& body) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY(body(req));
    return Response{};
  });
}

}  // namespace mw::ws::handler::p11
