#include "mwservice/ws/handler/sealapi/selection.h"

#include <optional>

#include "mwservice/seal/log.h"

namespace mw::ws::handler::sealapi {

namespace {

// The filter of a certSn; none when it is empty.
const seal::context::ListSealFilter* FilterOf(const std::string& certSn,
                                              std::optional<seal::context::ListSealFilter>& slot) {
  if (certSn.empty()) return nullptr;
  slot.emplace(seal::context::ListSealFilter{certSn});
  return &*slot;
}

template <class T>
Result<T> Logged(Result<T> r, std::string_view label) {
  if (!r) LogFailure(label, r.error());
  return r;
}

}  // namespace

std::string ListSeal(RequestContext& ctx) {
  constexpr std::string_view kLabel = "ListSeal";
  return kit::Answer(ctx, [&]() -> Result<listSealResponse> {
    listSealRequest req;
    MW_TRY(Decode(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& holder,
                  FindContext(ctx, req.context, kLabel, ContextMiss::LoggedInitFailure));
    std::optional<seal::context::ListSealFilter> filter;
    MW_TRY_ASSIGN(auto&& items, Logged(holder->ListSeal(FilterOf(req.certSn, filter)), kLabel));
    listSealResponse r;
    r.seals.reserve(items.size());
    for (const auto& item : items) {
      // A compose or priority context lists its members' seals under their own names.
      const std::string context = item.Context ? item.Context->GetName() : req.context;
      MW_TRY_ASSIGN(auto&& one, SealItemOf(item, context));
      r.seals.push_back(std::move(one));
    }
    return r;
  });
}

std::string SelectSeal(RequestContext& ctx) {
  constexpr std::string_view kLabel = "SelectSeal";
  return kit::Answer(ctx, [&]() -> Result<selectSealResponse> {
    selectSealRequest req;
    MW_TRY(Decode(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& holder,
                  FindContext(ctx, req.context, kLabel, ContextMiss::LoggedInitFailure));
    std::optional<seal::context::ListSealFilter> filter;
    MW_TRY_ASSIGN(auto&& item, Logged(holder->SelectSeal(FilterOf(req.certSn, filter)), kLabel));
    selectSealResponse r;
    MW_TRY_ASSIGN(r.seal, SealItemOf(item, req.context));
    return r;
  });
}

Result<stampData> SelectStampIn(seal::manager::SealContextHolder& holder,
                                const std::string& context) {
  MW_TRY_ASSIGN(auto&& item, holder.SelectSeal(nullptr));
  stampData d;
  MW_TRY_ASSIGN(d.stamp, holder.GetSeal(item));
  MW_TRY_ASSIGN(d.seal, SealItemOf(item, context));
  d.isSM2 = item.Cert && item.Cert->IsSM2() ? "1" : "0";
  return d;
}

std::string SelectStamp(RequestContext& ctx) {
  constexpr std::string_view kLabel = "SelectStamp";
  return kit::Answer(ctx, [&]() -> Result<selectStampResponse> {
    selectStampRequest req;
    MW_TRY(Decode(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& holder, FindContext(ctx, req.context, kLabel, ContextMiss::NotFound));
    selectStampResponse r;
    MW_TRY_ASSIGN(r.data, SelectStampIn(*holder, req.context));
    return r;
  });
}

Status LoginSealItem(const seal::context::SealItem& item, std::string_view password) {
  if (!item.Cert) {
    // An oesv4 plug-in logs its seals in by itself.
    if (item.PluginInfo && item.PluginInfo->Type == "oesv4") return {};
    seal::LogInfo("LoginSeal", "seal " + item.SealSn + " has no key certificate: no login");
    return {};
  }
  if (!password.empty()) return item.Login(password);
  return item.UILogin();
}

std::string LoginSeal(RequestContext& ctx) {
  constexpr std::string_view kLabel = "LoginSeal";
  return kit::Answer(ctx, [&]() -> Result<Response> {
    loginSealRequest req;
    MW_TRY(Decode(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& holder,
                  FindContext(ctx, req.context, kLabel, ContextMiss::LoggedInitFailure));
    MW_TRY_ASSIGN(auto&& item, FindSeal(*holder, req.sealSn, req.certId, req.ca, kLabel));
    MW_TRY(LoginSealItem(item, req.password));
    return Response{};
  });
}

std::string GetSealB64(RequestContext& ctx) {
  constexpr std::string_view kLabel = "GetSealB64";
  return kit::Answer(ctx, [&]() -> Result<getSealB64Response> {
    getSealB64Request req;
    MW_TRY(Decode(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& holder,
                  FindContext(ctx, req.context, kLabel, ContextMiss::LoggedInitFailure));
    MW_TRY_ASSIGN(auto&& item, FindSeal(*holder, req.sealSn, req.certId, req.ca, kLabel));
    getSealB64Response r;
    MW_TRY_ASSIGN(r.seal, Logged(holder->GetSeal(item), kLabel));
    return r;
  });
}

}  // namespace mw::ws::handler::sealapi
