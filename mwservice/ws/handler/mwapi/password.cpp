#include "mwservice/ws/handler/mwapi/password.h"

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"

namespace mw::ws::handler::mwapi {

std::string ChangePassword(RequestContext& ctx) {
  changePasswordRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  auto cert = kit::getCertBySn(ctx, req.sn);
  if (!cert) return kit::ErrorReply(ctx, cert.error());
  auto app = (*cert)->GetApp();
  if (!app) return kit::ErrorReply(ctx, middleware::MError(middleware::ErrDevice));
  Status st;
  if (!req.oldPassword.empty() || !req.newPassword.empty()) {
    st = middleware::ChangePin(*app, req.oldPassword, req.newPassword);
  } else if (auto hook = kit::KeyEnv(ctx).passwordChanger.Get()) {
    st = hook->ChangePassword(
        app, req.attr ? *req.attr : kit::KeyEnv(ctx).policies.DefaultChangePasswordAttr());
  } else {
    st = Fail(middleware::MError(middleware::ErrNoUi));
  }
  if (!st) return kit::ErrorReply(ctx, st.error());
  return kit::OkReply();
}

std::string GetPasswordPolicy(RequestContext& ctx) {
  getPasswordPolicyResponse r;
  if (auto m = kit::KeyEnv(ctx).policies.Get()) r.policy = m->Policy();
  return kit::Reply(ctx, r);
}

std::string SetPasswordPolicy(RequestContext& ctx) {
  setPasswordPolicyRequest req;
  if (auto st = kit::DecodeParam(ctx, req); !st) return kit::ErrorReply(ctx, st.error());
  kit::KeyEnv(ctx).policies.Set(std::move(req.Policy));
  return kit::OkReply();
}

}  // namespace mw::ws::handler::mwapi
