#include "mwservice/ws/handler/mwapi/data_objects.h"

#include "mwservice/common/data.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"

namespace mw::ws::handler::mwapi {
namespace {

using middleware::AppPtr;
using middleware::CertPtr;

Result<AppPtr> AppOf(const Result<CertPtr>& cert) {
  MW_TRY(cert);
  auto app = (*cert)->GetApp();
  if (!app) return Fail(middleware::MError(middleware::ErrDevice));
  return app;
}

// By path, else the certificate's application: any kind by serial, without one the signing one.
Result<AppPtr> AppForRead(const RequestContext& ctx, const std::string& path,
                          const std::string& sn) {
  if (!path.empty()) return kit::getAppByPath(path);
  return AppOf(kit::getCertBySnOrSelectSignCert(ctx, sn));
}

Status List(const AppPtr& app, std::vector<dataItem>& out) {
  auto device = app->GetDevice();
  if (!device) return Fail(middleware::RemovedError());
  MW_TRY_ASSIGN(auto&& names, device->Driver()->EnumFiles(app->HApp()));
  const std::string path = "/" + device->GetDeviceId() + "/" + app->AppName();
  for (auto& n : names) out.push_back({std::move(n), path});
  return {};
}

middleware::ByteView View(const std::string& s) {
  return middleware::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

std::string GetDatas(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getDatasResponse> {
    getDatasRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    std::vector<AppPtr> apps;
    if (!req.sn.empty()) {
      middleware::SnCertSelector bySn(req.sn);
      MW_TRY_ASSIGN(auto&& app,
                    AppOf(middleware::SelectCertBySelector(middleware::CertKindAll, bySn)));
      apps.push_back(app);
    } else if (!req.path.empty()) {
      MW_TRY_ASSIGN(auto&& app, kit::getAppByPath(req.path));
      apps.push_back(app);
    } else {
      for (const auto& d : middleware::GetDevices()) {
        for (auto& a : d->GetApps()) apps.push_back(std::move(a));
      }
    }
    getDatasResponse r;
    for (const auto& app : apps) {
      MW_TRY(List(app, r.datas));
    }
    return r;
  });
}

std::string ReadData(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<readDataResponse> {
    readDataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& app, AppForRead(ctx, req.path, req.sn));
    // No login here: an object that needs one answers the key's refusal.
    MW_TRY_ASSIGN(auto&& bytes, middleware::ReadFile(*app, req.name));
    MW_TRY_ASSIGN(
        auto&& text,
        common::ToData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       req.dataFormat, req.charset));
    readDataResponse r;
    r.data = std::move(text);
    return r;
  });
}

std::string WriteData(RequestContext& ctx) {
  writeDataRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  if (kit::Missing(req.name) || kit::Missing(req.data))
    return kit::ErrorReply(ctx, kit::ParamError());
  auto app = AppForRead(ctx, req.path, req.sn);
  if (!app) return kit::ErrorReply(ctx, app.error());
  auto bytes = common::GetData(req.data, req.dataFormat, req.charset);
  if (!bytes) return kit::ErrorReply(ctx, bytes.error());
  if (!(*app)->CheckLogined()) {
    if (auto st = middleware::RunDeviceAppLogin(*app); !st) return kit::ErrorReply(ctx, st.error());
  }
  // An object of that name is deleted first; a write that fails then leaves none.
  if (auto st = middleware::WriteFile(**app, req.name, View(*bytes), req.isReadNeedLogin); !st) {
    return kit::ErrorReply(ctx, st.error());
  }
  return kit::OkReply();
}

std::string DeleteData(RequestContext& ctx) {
  writeDataRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  if (kit::Missing(req.name)) return kit::ErrorReply(ctx, kit::ParamError());
  // Without a path, only a signing certificate's serial names the application here.
  auto app =
      !req.path.empty() ? kit::getAppByPath(req.path) : AppOf(kit::getSignCertBySn(ctx, req.sn));
  if (!app) return kit::ErrorReply(ctx, app.error());
  if (auto st = middleware::DeleteFile(**app, req.name); !st)
    return kit::ErrorReply(ctx, st.error());
  return kit::OkReply();
}

}  // namespace mw::ws::handler::mwapi
