#include "mwservice/ws/handler/mwapi/mkey.h"

#include <memory>

#include "mwservice/common/data.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"

namespace mw::ws::handler::mwapi {

namespace {

using MKeyPtr = std::shared_ptr<context::MKeyContext>;

// The data is required and decoded before any context is looked up.
template <class Req>
Result<std::string> DataOf(RequestContext& ctx, Req& req) {
  MW_TRY(kit::DecodeParam(ctx, req));
  if (kit::Missing(req.data)) return Fail(kit::ParamError());
  return common::GetData(req.data, req.dataFormat, req.charset);
}

Result<MKeyPtr> MKeyOf(const RequestContext& ctx, std::string_view name) {
  return Mw(ctx).contexts->GetMKey(name);
}

// Decodes the request and its data, chooses the context, and answers what ask makes of the
// context's result.
template <class Req, class Resp, class Ask>
std::string WithMKey(RequestContext& ctx, Ask&& ask) {
  return kit::Answer(ctx, [&]() -> Result<Resp> {
    Req req;
    MW_TRY_ASSIGN(auto&& data, DataOf(ctx, req));
    MW_TRY_ASSIGN(auto&& mkey, MKeyOf(ctx, req.context));
    MW_TRY_ASSIGN(auto&& got, ask(*mkey, req, crypto::AsBytes(data)));
    Resp r;
    r.result = std::move(got);
    return r;
  });
}

}  // namespace

std::string MKeyLogin(RequestContext& ctx) {
  return WithMKey<mKeyLoginRequest, mKeyLoginResponse>(
      ctx,
      [](context::MKeyContext& m, const mKeyLoginRequest&,
         context::ByteView data) -> Result<mKeyLoginResult> {
        MW_TRY_ASSIGN(auto&& got, m.Login(data));
        return mKeyLoginResult{std::move(got.cert), std::move(got.signature),
                               std::move(got.userId)};
      });
}

std::string MKeySign(RequestContext& ctx) {
  return WithMKey<mKeySignRequest, mKeySignResponse>(
      ctx,
      [](context::MKeyContext& m, const mKeySignRequest& req,
         context::ByteView data) -> Result<mKeySignResult> {
        MW_TRY_ASSIGN(auto&& got, m.Sign(data, req.userId));
        return mKeySignResult{std::move(got.cert), std::move(got.signature)};
      });
}

std::string CommonLogin(RequestContext& ctx) {
  return WithMKey<commonLoginRequest, commonLoginResponse>(
      ctx,
      [](context::MKeyContext& m, const commonLoginRequest& req,
         context::ByteView data) -> Result<commonLoginResult> {
        MW_TRY_ASSIGN(auto&& got, m.CommonLogin(data, req.app, req.defaultType));
        return commonLoginResult{std::move(got.cert), std::move(got.signature), std::move(got.type),
                                 std::move(got.userId), std::move(got.token)};
      });
}

}  // namespace mw::ws::handler::mwapi
