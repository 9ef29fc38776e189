#pragma once
// How a method finds the device, application or certificate it works on: the only one
// without asking, the user's choice among several (through the choosers of the call's
// environment), and the web error when there is none.
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/env.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::kit {

// The key middleware's part of the call's environment.
inline middleware::Env& KeyEnv(const RequestContext& ctx) { return *ctx.env->middleware; }

// An empty id: the only device, or the device chooser's answer; none: 0xE0100005. Else the
// device of exactly that id, or "指定的设备不存在".
Result<middleware::DevicePtr> getDeviceByDeviceId(const RequestContext& ctx, const std::string& id);
// One device of a list: none is 0xE0100005, a single one is taken without asking, among
// several the device chooser decides.
Result<middleware::DevicePtr> chooseDevice(const RequestContext& ctx,
                                           const std::vector<middleware::DevicePtr>& devices);
// One certificate of a list: none is the given error, a single one is taken without asking,
// among several the certificate chooser decides.
Result<middleware::CertPtr> chooseCert(const RequestContext& ctx,
                                       const std::vector<middleware::CertPtr>& certs,
                                       const Error& none);
// An empty serial: the only certificate of the kind, or the certificate chooser's answer;
// none: 0xE0100004, or the set's own error for it. Else the first of the kind whose decimal
// serial is exactly that text, or "指定的证书不存在".
Result<middleware::CertPtr> getSignCertBySn(const RequestContext& ctx, const std::string& sn);
Result<middleware::CertPtr> getSignCertBySn(const RequestContext& ctx, const std::string& sn,
                                            const Error& none);
Result<middleware::CertPtr> getCryptCertBySn(const RequestContext& ctx, const std::string& sn);
Result<middleware::CertPtr> getCertBySn(const RequestContext& ctx, const std::string& sn);
// A serial among all certificates; without one, the signing certificates.
Result<middleware::CertPtr> getCertBySnOrSelectSignCert(const RequestContext& ctx,
                                                        const std::string& sn);
// "<device id>/<application>", empty pieces dropped.
Result<middleware::AppPtr> getAppByPath(const std::string& path);
// The named application, or without a name "DEZU_ECC_APP" or else the first one.
Result<middleware::AppPtr> getAppOfDeviceByName(const middleware::DevicePtr& device,
                                                const std::string& name);

}  // namespace mw::ws::handler::kit
