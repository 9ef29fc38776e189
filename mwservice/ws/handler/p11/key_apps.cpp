#include "mwservice/ws/handler/p11/key_apps.h"

#include "mwservice/ws/handler/p11/conventions.h"

namespace mw::ws::handler::p11 {

Result<middleware::AppPtr> AppOfCert(const middleware::CertPtr& cert) {
  auto app = cert->GetApp();
  if (!app) return Fail(middleware::RemovedError());
  return app;
}

Result<middleware::AppPtr> EccAppOf(const middleware::DevicePtr& device) {
  return device->GetApp(kEccAppName);
}

Result<middleware::AppPtr> EccAppBySN(const std::string& sn) {
  MW_TRY_ASSIGN(auto&& device, getDeviceBySN(sn));
  return EccAppOf(device);
}

}  // namespace mw::ws::handler::p11
