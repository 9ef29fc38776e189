#include "mwservice/ws/handler/mw/password.h"

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"

namespace mw::handler::mwapi {

std::string ChangePassword(RequestContext& ctx) {
  changePasswordRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return ErrorReply(ctx, st.error());
  auto cert = getCertBySn(ctx, req.sn);
  if (!cert) return ErrorReply(ctx, cert.error());
  auto app = (*cert)->GetApp();
  if (!app) return ErrorReply(ctx, middleware::MError(middleware::ErrDevice));
  Status st;
  if (!req.oldPassword.empty() || !req.newPassword.empty()) {
    st = middleware::ChangePin(*app, req.oldPassword, req.newPassword);
  } else if (auto hook = KeyEnv(ctx).passwordChanger.Get()) {
    st = hook->ChangePassword(
        app, req.attr ? *req.attr : KeyEnv(ctx).policies.DefaultChangePasswordAttr());
  } else {
    st = Fail(middleware::MError(middleware::ErrNoUi));
  }
  if (!st) return ErrorReply(ctx, st.error());
  return OkReply();
}

std::string GetPasswordPolicy(RequestContext& ctx) {
  getPasswordPolicyResponse r;
  if (auto m = KeyEnv(ctx).policies.Get()) r.policy = m->Policy();
  return Reply(ctx, r);
}

std::string SetPasswordPolicy(RequestContext& ctx) {
  setPasswordPolicyRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return ErrorReply(ctx, st.error());
  KeyEnv(ctx).policies.Set(std::move(req.Policy));
  return OkReply();
}

}  // namespace mw::handler::mwapi
