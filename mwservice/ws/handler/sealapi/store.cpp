#include "mwservice/ws/handler/sealapi/store.h"

#include "mwservice/middleware/pin.h"
#include "mwservice/seal/context/seal_context.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/sealapi/conventions.h"

namespace mw::ws::handler::sealapi {

namespace {

// The signing certificate of certSn with its application, logged in: a key not logged in yet
// takes the password, or without one the certificate login hook (the PIN dialog); a key
// logged in already is not asked, whatever the password holds.
struct StoreKey {
  middleware::CertPtr cert;
  middleware::AppPtr app;
};

Result<StoreKey> LoggedInKey(const RequestContext& ctx, const std::string& certSn,
                             const common::Secret& password) {
  MW_TRY_ASSIGN(auto&& cert, kit::getSignCertBySn(ctx, certSn, Error::Text("没有找到证书")));
  auto app = cert->GetApp();
  if (!app) return Fail(middleware::RemovedError());
  if (!cert->CheckLogined()) {
    MW_TRY(password.empty() ? cert->UILogin() : middleware::Login(*app, password.view()));
  }
  return StoreKey{cert, app};
}

// The context's temporary seals; none when it does not make them.
seal::context::TmpSealContext* TmpSealsOf(seal::manager::SealContextHolder& holder) {
  return dynamic_cast<seal::context::TmpSealContext*>(&holder.Context());
}

}  // namespace

std::string WriteSeals(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    writeSealsRequest req;
    MW_TRY(Decode(ctx, req, "WriteSeals"));
    if (req.seals.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& key, LoggedInKey(ctx, req.certSn, req.password));
    MW_TRY(
        seal::context::stand_alone::InstallSealsWithSealInfo(*key.app, req.seals, req.sealInfoes));
    return Response{};
  });
}

std::string DeleteSeals(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    deleteSealsRequest req;
    MW_TRY(Decode(ctx, req, "DeleteSeals"));
    MW_TRY_ASSIGN(auto&& key, LoggedInKey(ctx, req.certSn, req.password));
    // Pages empty a key by naming no seal.
    MW_TRY(req.sealSns.empty() ? seal::context::stand_alone::DeleteAllSeals(*key.app)
                               : seal::context::stand_alone::DeleteSeals(*key.app, req.sealSns));
    return Response{};
  });
}

std::string MakeAndWriteTxSeals(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<makeAndWriteTxSealsResponse> {
    makeAndWriteTxSealsRequest req;
    MW_TRY(Decode(ctx, req, "MakeAndWriteTxSeals"));
    if (req.sealDatas.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& key, LoggedInKey(ctx, req.certSn, req.password));
    makeAndWriteTxSealsResponse r;
    MW_TRY_ASSIGN(r.data.sealSn,
                  seal::context::stand_alone::MakeAndWriteTxSeals(*key.cert, req.sealDatas));
    return r;
  });
}

std::string ChangeSealsOrder(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<changeSealsOrderResponse> {
    changeSealsOrderRequest req;
    MW_TRY(Decode(ctx, req, "ChangeSealsOrderRequest"));
    MW_TRY_ASSIGN(auto&& key, LoggedInKey(ctx, req.certSn, req.password));
    changeSealsOrderResponse r;
    MW_TRY_ASSIGN(r.result.isOrdered, seal::context::stand_alone::ChangeSealsOrder(*key.app));
    return r;
  });
}

std::string GenTmpSeal(RequestContext& ctx) {
  constexpr std::string_view kLabel = "GenTmpSeal";
  return kit::Answer(ctx, [&]() -> Result<genTmpSealResponse> {
    genTmpSealRequest req;
    MW_TRY(Decode(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& holder,
                  FindContext(ctx, req.context, kLabel, ContextMiss::LoggedInitFailure));
    auto* tmp = TmpSealsOf(*holder);
    if (!tmp) return Fail("签章环境不支持生成临时印章功能");
    auto seal = tmp->GenTmpSeal({req.pic, req.picType, req.cert, req.sealWidth, req.sealHeight});
    if (!seal) {
      LogFailure(kLabel, seal.error());
      return Fail(seal.error());
    }
    genTmpSealResponse r;
    r.seal = std::move(*seal);
    return r;
  });
}

std::string IsTmpSeal(RequestContext& ctx) {
  constexpr std::string_view kLabel = "IsTmpSeal";
  return kit::Answer(ctx, [&]() -> Result<isTmpSealResponse> {
    isTmpSealRequest req;
    MW_TRY(Decode(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto&& holder,
                  FindContext(ctx, req.context, kLabel, ContextMiss::LoggedInitFailure));
    isTmpSealResponse r;
    // A context that makes no temporary seals holds none.
    auto* tmp = TmpSealsOf(*holder);
    if (!tmp) return r;
    auto answer = tmp->IsTmpSeal(req.sealSn);
    if (!answer) {
      LogFailure(kLabel, answer.error());
      return Fail(answer.error());
    }
    r.tmpSeal = *answer;
    return r;
  });
}

}  // namespace mw::ws::handler::sealapi
