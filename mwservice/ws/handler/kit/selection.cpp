#include "mwservice/ws/handler/kit/selection.h"

#include <vector>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/ws/handler/errors.h"

namespace mw::ws::handler::kit {

namespace {

using middleware::AppPtr;
using middleware::CertPtr;
using middleware::DevicePtr;

Result<DevicePtr> deviceById(const std::vector<DevicePtr>& devices, const std::string& id) {
  middleware::DeviceIdDeviceSelector byId(id);
  auto d = byId.Select(devices);
  if (!d) return Fail("指定的设备不存在");
  return d;
}

Result<CertPtr> certBySn(const RequestContext& ctx, int kind, const std::string& sn,
                         const Error& none = WebError(ErrCertNotFound)) {
  auto certs = middleware::GetCerts(kind);
  if (!sn.empty()) {
    middleware::SnCertSelector bySn(sn);
    auto c = bySn.Select(certs);
    if (!c) return Fail("指定的证书不存在");
    return c;
  }
  return chooseCert(ctx, certs, none);
}

}  // namespace

Result<CertPtr> chooseCert(const RequestContext& ctx, const std::vector<CertPtr>& certs,
                           const Error& none) {
  if (certs.empty()) return Fail(none);
  if (certs.size() == 1) return certs.front();
  auto hook = KeyEnv(ctx).certSelector.Get();
  if (!hook) return Fail(middleware::MError(middleware::ErrNoUi));
  return hook->Select(certs);
}

Result<DevicePtr> chooseDevice(const RequestContext& ctx, const std::vector<DevicePtr>& devices) {
  if (devices.empty()) return Fail(WebError(ErrDeviceNotFound));
  if (devices.size() == 1) return devices.front();
  auto hook = KeyEnv(ctx).deviceSelector.Get();
  if (!hook) return Fail(middleware::MError(middleware::ErrNoUi));
  return hook->Select(devices);
}

Result<DevicePtr> getDeviceByDeviceId(const RequestContext& ctx, const std::string& id) {
  auto devices = middleware::GetDevices();
  if (!id.empty()) return deviceById(devices, id);
  return chooseDevice(ctx, devices);
}

Result<CertPtr> getSignCertBySn(const RequestContext& ctx, const std::string& sn) {
  return certBySn(ctx, middleware::CertKindSign, sn);
}
Result<CertPtr> getSignCertBySn(const RequestContext& ctx, const std::string& sn,
                                const Error& none) {
  return certBySn(ctx, middleware::CertKindSign, sn, none);
}
Result<CertPtr> getCryptCertBySn(const RequestContext& ctx, const std::string& sn) {
  return certBySn(ctx, middleware::CertKindCrypt, sn);
}
Result<CertPtr> getCertBySn(const RequestContext& ctx, const std::string& sn) {
  return certBySn(ctx, middleware::CertKindAll, sn);
}

Result<CertPtr> getCertBySnOrSelectSignCert(const RequestContext& ctx, const std::string& sn) {
  return sn.empty() ? getSignCertBySn(ctx, sn) : getCertBySn(ctx, sn);
}

Result<AppPtr> getAppByPath(const std::string& path) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (pieces.size() != 2) return Fail("路径格式不正确");
  MW_TRY_ASSIGN(auto&& device, deviceById(middleware::GetDevices(), pieces[0]));
  // GetApps loads a device whose list was never loaded.
  for (const auto& app : device->GetApps()) {
    if (app->AppName() == pieces[1]) return app;
  }
  return Fail("找不到指定的应用");
}

Result<AppPtr> getAppOfDeviceByName(const DevicePtr& device, const std::string& name) {
  if (!name.empty()) return device->GetApp(name);
  auto apps = device->GetApps();
  for (const auto& app : apps) {
    if (app->AppName() == "DEZU_ECC_APP") return app;
  }
  if (apps.empty()) return Fail("找不到应用");
  return apps.front();
}

}  // namespace mw::ws::handler::kit
