#include "mwservice/ws/handler/sealapi/plugins.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/oes/oes_context.h"
#include "mwservice/seal/log.h"
#include "mwservice/seal/manager/seal_manager.h"
#include "mwservice/seal/plugin/oes/oes_plugin.h"
#include "mwservice/seal/plugin/zsp/zavro_seal_plugin.h"
#include "mwservice/ws/handler/sealapi/conventions.h"

namespace mw::ws::handler::sealapi {

namespace {

using Bytes = std::vector<uint8_t>;

// The name a "type:name" designation gives; the type is not consulted.
Result<std::string> PluginName(const std::string& designation) {
  MW_TRY_ASSIGN(auto&& info, seal::context::ParseSealPlugInfo(designation));
  return std::move(info.Name);
}

// The OES side of the context a request names, held with it.
struct OesOn {
  std::shared_ptr<seal::manager::SealContextHolder> holder;
  seal::context::oes::OesContext* oes = nullptr;

  seal::context::oes::OesContext* operator->() const { return oes; }
};

// The start every Oes method shares: the request decoded, then its context. A request that
// does not decode, a missing context and one of another kind are logged under label; the last
// two answer 0xE0110001.
template <class Request>
Result<OesOn> DecodeForOes(RequestContext& ctx, Request& req, std::string_view label) {
  MW_TRY(Decode(ctx, req, label));
  OesOn on;
  MW_TRY_ASSIGN(on.holder, FindContext(ctx, req.context, label, ContextMiss::LoggedInitFailure));
  on.oes = dynamic_cast<seal::context::oes::OesContext*>(&on.holder->Context());
  if (!on.oes) {
    seal::LogError(std::string(label));
    return Fail(WebError(ErrSealInit));
  }
  return on;
}

// The provider of one loaded OES plug-in through the binding its manifest's version names
// (the loader fills that one).
Result<PluginInfo> OesPluginInfo(const seal::plugin::oes::OesPlugin& p) {
  const bool v4 = p.Version == "v4";
  if (v4 ? !p.V4 : !p.V2) return Fail("签章插件" + p.Name + "不存在");
  MW_TRY_ASSIGN(auto&& got, v4 ? p.V4->GetProviderInfo() : p.V2->GetProviderInfo());
  return PluginInfo{v4 ? "oesv4" : "oes", p.Name, {got.Name, got.Company, got.Version}};
}

}  // namespace

std::string OesGetSealImageById(RequestContext& ctx) {
  constexpr std::string_view kLabel = "OesGetSealImageById";
  return kit::Answer(ctx, [&]() -> Result<oesGetSealImageByIdResponse> {
    oesGetSealImageByIdRequest req;
    MW_TRY_ASSIGN(OesOn on, DecodeForOes(ctx, req, kLabel));
    // The seal's own plug-in answers, whatever plugin names.
    MW_TRY_ASSIGN(auto&& item, on->GetSealItem(req.sealId, "", ""));
    MW_TRY_ASSIGN(auto&& image, on->GetSealImageById(item));
    oesGetSealImageByIdResponse r;
    r.imageInfo = {common::Base64Encode(image.ImageData), std::move(image.ImageType), image.Width,
                   image.Height};
    return r;
  });
}

std::string OesVerify(RequestContext& ctx) {
  constexpr std::string_view kLabel = "OesVerify";
  return kit::Answer(ctx, [&]() -> Result<Response> {
    oesVerifyRequest req;
    MW_TRY_ASSIGN(OesOn on, DecodeForOes(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& name, PluginName(req.plugin));
    MW_TRY_ASSIGN(auto&& digest, common::Base64DecodeBytes(req.digest));
    MW_TRY_ASSIGN(auto&& signValue, common::Base64DecodeBytes(req.signValue));
    MW_TRY(on->Verify(name, digest, signValue, req.online));
    return Response{};
  });
}

std::string OesGetProviderInfo(RequestContext& ctx) {
  constexpr std::string_view kLabel = "OesGetProviderInfo";
  return kit::Answer(ctx, [&]() -> Result<oesGetProviderInfoResponse> {
    oesGetProviderInfoRequest req;
    MW_TRY_ASSIGN(OesOn on, DecodeForOes(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& name, PluginName(req.plugin));
    MW_TRY_ASSIGN(auto&& p, on->GetProviderInfo(name));
    oesGetProviderInfoResponse r;
    r.providerInfo = {std::move(p.Name), std::move(p.Company), std::move(p.Version),
                      std::move(p.Extend)};
    return r;
  });
}

std::string OesGetSignInfo(RequestContext& ctx) {
  constexpr std::string_view kLabel = "OesGetSignInfo";
  return kit::Answer(ctx, [&]() -> Result<oesGetSignInfoResponse> {
    oesGetSignInfoRequest req;
    MW_TRY_ASSIGN(OesOn on, DecodeForOes(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& name, PluginName(req.plugin));
    MW_TRY_ASSIGN(auto&& signature, common::Base64DecodeBytes(req.signature));
    MW_TRY_ASSIGN(auto&& got, on->GetSignInfo(name, signature));
    seal::plugin::oes::SignInfo& s = got.Info;
    seal::plugin::oes::ImageInfo& pic = got.Image;
    oesGetSignInfoResponse r;
    r.info = {std::move(s.SignVersion),
              std::move(s.SealId),
              std::move(s.SealVersion),
              std::move(s.VenderId),
              std::move(s.SealType),
              std::move(s.SealName),
              common::Base64Encode(s.CertInfo),
              std::move(s.ValidStart),
              std::move(s.ValidEnd),
              std::move(s.SignedDate),
              common::Base64Encode(s.SignerName),
              std::move(s.SealSignMethod),
              common::Base64Encode(s.SealSignature),
              std::move(s.TimeInfo),
              common::Base64Encode(s.DataHash),
              std::move(s.PropertyInfo),
              common::Base64Encode(s.Cert),
              std::move(s.SignMethod),
              common::Base64Encode(s.Signature),
              common::Base64Encode(pic.ImageData),
              std::move(pic.ImageType),
              pic.Width,
              pic.Height};
    return r;
  });
}

// Every loaded plug-in, zsp ones first, each set in load order. A set not loaded yet (no
// context of its kind in the file) loads here, once. One provider that fails fails the list.
std::string GetPluginInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getPluginInfoResponse> {
    MW_TRY_ASSIGN(auto&& cfg, seal::config::LoadConfig());
    MW_TRY_ASSIGN(auto* manager, Manager(ctx));
    getPluginInfoResponse r;
    seal::plugin::zsp::ZspPlugins& zsp = manager->ZspPluginSet();
    zsp.LoadAllZavroSealPlugins(cfg.ZspLoad ? &*cfg.ZspLoad : nullptr);
    for (const auto& p : zsp.LoadedPlugins()) {
      MW_TRY_ASSIGN(auto&& got, p->GetProviderInfo());
      r.infoes.push_back({"zsp", p->Name, {got.GetName(), got.GetCompany(), got.GetVersion()}});
    }
    seal::plugin::oes::OesPlugins& oes = manager->OesPluginSet();
    oes.LoadAllOesSealPlugins();
    for (const auto& p : oes.LoadedOesPlugins()) {
      MW_TRY_ASSIGN(auto&& info, OesPluginInfo(*p));
      r.infoes.push_back(std::move(info));
    }
    return r;
  });
}

}  // namespace mw::ws::handler::sealapi
