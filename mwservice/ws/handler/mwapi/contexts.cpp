#include "mwservice/ws/handler/mwapi/contexts.h"

#include <memory>

#include "mwservice/common/base64.h"
#include "mwservice/common/config_file.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/pmr1/enroll_client.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/mwapi/cert_item.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/log.h"

namespace mw::ws::handler::mwapi {

namespace {

constexpr int kSubjectCN = 0;

Result<std::shared_ptr<context::StoreContext>> StoreOf(const RequestContext& ctx,
                                                       std::string_view name) {
  return Mw(ctx).contexts->GetStore(name);
}

Result<SofConfig> LoadSofConfig() {
  MW_TRY_ASSIGN(auto&& path, common::FindConfigFile("middleware", "sof.json"));
  MW_TRY_ASSIGN(auto&& text, common::ReadWholeFile(path));
  SofConfig c;
  MW_TRY(json::DecodeFirst(text, c));
  return c;
}

std::string CryptSnBeside(const middleware::Cert& sign) {
  auto container = sign.GetContainer();
  if (!container) return "";
  auto crypt = container->GetCerts(middleware::CertKindCrypt);
  return crypt.empty() ? "" : crypt.front()->Parsed().serialDecimal;
}

}  // namespace

std::string GetContext(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getContextResponse> {
    getContextRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    auto m = Mw(ctx).contexts;
    auto has =
        req.name.empty() ? m->HasContext(req.type) : m->HasContextWithName(req.type, req.name);
    MW_TRY(has);
    getContextResponse r;
    r.info.hasConfig = *has;
    return r;
  });
}

std::string SetContext(RequestContext& ctx) {
  setContextRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  config::ContextConfig entry;
  entry.name = std::move(req.name);
  entry.type = std::move(req.type);
  entry.provider = std::move(req.provider);
  entry.svs = std::move(req.svs);
  entry.cloud = std::move(req.cloud);
  entry.ts = std::move(req.ts);
  entry.vqe = std::move(req.vqe);
  // Every service sees the change until the process ends; wsConfig.json stays as it is.
  if (auto st = Mw(ctx).contexts->SetContext(entry); !st) return kit::ErrorReply(ctx, st.error());
  return kit::OkReply();
}

std::string GetSofConfig(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getSofConfigResponse> {
    json::Value ignored;
    MW_TRY(kit::DecodeParam(ctx, ignored));
    auto c = LoadSofConfig();
    if (!c) {
      ws::LogError("loadSofConfig", c.error());
      return Fail(c.error());
    }
    getSofConfigResponse r;
    r.config = std::move(*c);
    return r;
  });
}

std::string SaveEvidence(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<saveEvidenceResponse> {
    saveEvidenceRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& store, StoreOf(ctx, req.context));
    MW_TRY_ASSIGN(auto&& id, store->Save(req.type, req.data, req.verify));
    saveEvidenceResponse r;
    r.evidId = std::move(id);
    return r;
  });
}

std::string ReadEvidence(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<readEvidenceResponse> {
    readEvidenceRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& store, StoreOf(ctx, req.context));
    MW_TRY_ASSIGN(auto&& record, store->Read(req.evidId, req.verify));
    readEvidenceResponse r;
    if (record) r.data.text = std::move(*record);
    return r;
  });
}

std::string SofGetUserList(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<sofGetUserListResponse> {
    const auto& policies = Mw(ctx).certIdPolicies;
    sofGetUserListResponse r;
    for (const auto& cert : middleware::GetCerts(middleware::CertKindSign)) {
      nameAndCertId row;
      row.cn = cert->GetSubjectItem(kSubjectCN).value_or("");
      // A certificate that no policy names still lists its user.
      if (auto id = cert->GetCertIdMultiCA(policies)) row.certId = std::move(*id);
      row.signCertSn = cert->Parsed().serialDecimal;
      row.cryptCertSn = CryptSnBeside(*cert);
      r.data.push_back(std::move(row));
    }
    return r;
  });
}

std::string Pmr1Enroll(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<pmr1EnrollResponse> {
    pmr1EnrollRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    const int handSignType = req.handSignType == 0 ? 3 : req.handSignType;
    const int zoomSize = req.zoomSize == 0 ? 100 : req.zoomSize;
    MW_TRY_ASSIGN(auto&& client, pmr1::NewEnrollClient("service"));
    MW_TRY_ASSIGN(auto&& info, client->EnrollImageInfo(handSignType, zoomSize));
    pmr1EnrollResponse r;
    r.imageInfo.image =
        common::Base64Encode({reinterpret_cast<const char*>(info.image.data()), info.image.size()});
    r.imageInfo.width = info.width;
    r.imageInfo.height = info.height;
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
