#include "mwservice/ws/handler/kit/conventions.h"

#include <algorithm>

namespace mw::ws::handler::kit {

Error ParamError() { return WebError(ErrParamFormat); }

std::string ErrorReply(const RequestContext& ctx, const Error& err) {
  return CreateErrorResponse(ctx.name, err);
}

std::string OkReply() { return R"({"ret":0})"; }

verifyResult VerifyResultOf(const Status& st) {
  if (st) return {true, ""};
  return {false, st.error().message};
}

EmptyParam MethodSet::EmptyParamOf(std::string_view method) const {
  auto in = [&](const std::vector<std::string_view>& list) {
    return std::find(list.begin(), list.end(), method) != list.end();
  };
  if (in(noParam)) return EmptyParam::Ignore;
  if (in(keepOnEmpty)) return EmptyParam::Keep;
  return EmptyParam::Decode;
}

Status RegisterSet(HandlerMap& table, const MethodSet& set) {
  for (const auto& [name, body] : set.methods) {
    MW_TRY(table.Add(std::string(name), body, set.EmptyParamOf(name)));
  }
  for (std::string_view name : set.secretReplies) table.SetSecretReply(std::string(name));
  for (std::string_view key : set.secretMembers) MW_TRY(table.SetSecretMember(key));
  return {};
}

}  // namespace mw::ws::handler::kit
