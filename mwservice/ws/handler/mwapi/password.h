#pragma once
// The PIN change and the password policy methods.
#include <optional>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct changePasswordRequest {
  std::string sn;
  common::Secret oldPassword;
  common::Secret newPassword;
  std::optional<middleware::ChangePasswordAttr> attr;
  MW_JSON(changePasswordRequest, MW_F(sn), MW_F(oldPassword), MW_F(newPassword), MW_F(attr))
};

struct getPasswordPolicyResponse : Response {
  std::optional<middleware::PasswordPolicy> policy;
  MW_JSON_EXTENDS(getPasswordPolicyResponse, Response, MW_F(policy))
};

struct setPasswordPolicyRequest {
  std::optional<middleware::PasswordPolicy> Policy;
  MW_JSON(setPasswordPolicyRequest, MW_F(Policy))
};

std::string ChangePassword(RequestContext& ctx);
std::string GetPasswordPolicy(RequestContext& ctx);
std::string SetPasswordPolicy(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
