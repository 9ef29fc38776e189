#pragma once
// What the methods of every web method set share: reading the parameter into a request
// record, writing the reply, the error reply that any failure becomes, and entering a set
// into its table.
//
// A method set is its table (a MethodSet), its request and reply records and its bodies:
//
//   struct loginRequest {
//     std::string sn;
//     common::Secret password;
//     MW_JSON(loginRequest, MW_F(sn), MW_F(password))
//     MW_REQUIRED(loginRequest, MW_R(password))
//   };
//
//   std::string Login(RequestContext& ctx) {
//     return Answer(ctx, [&]() -> Result<loginResponse> {
//       loginRequest req;
//       MW_TRY(DecodeParam(ctx, req));
//       MW_TRY_ASSIGN(auto&& cert, getSignCertBySn(ctx, req.sn));
//       ...
//     });
//   }
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/log.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::kit {

// 0xE0100002 "参数格式错误".
Error ParamError();

// A required key counts as missing when its text is empty; one held in an optional (a list
// that may be empty, say) when it is absent or null.
inline bool Missing(std::string_view value) { return value.empty(); }
template <class T>
bool Missing(const std::optional<T>& value) {
  return !value.has_value();
}

// ParamError when a member the record names in MW_REQUIRED (json.h) is missing.
template <class T>
Status CheckRequired(const T& req) {
  if constexpr (requires { T::RequiredFields(); }) {
    bool missing = std::apply([&](auto... member) { return (Missing(req.*member) || ...); },
                              T::RequiredFields());
    if (missing) return Fail(ParamError());
  }
  return {};
}

// Decodes the context's parameter into the request as the method's table says to treat an
// empty one; any decoding failure, and a missing required member, is 0xE0100002. The text is
// released once read; one without secrets lends its buffer to its biggest string, so that a
// big frame is not held twice. A decoding failure (not a missing member) hands the decoder's
// error to onFailure first, for a set whose log lines carry it.
template <class T, class OnFailure>
Status DecodeParam(RequestContext& ctx, T& req, OnFailure&& onFailure) {
  switch (ctx.emptyParam) {
    case EmptyParam::Ignore:
      return {};
    case EmptyParam::Keep:
      if (ctx.param.empty()) return CheckRequired(req);
      break;
    case EmptyParam::Decode:
      break;
  }
  Status st = log::CarriesSecret(ctx.param) ? json::Unmarshal(ctx.param, req)
                                            : json::UnmarshalTaking(std::move(ctx.param), req);
  ReleaseParam(ctx);
  if (!st) {
    onFailure(st.error());
    return Fail(ParamError());
  }
  return CheckRequired(req);
}

template <class T>
Status DecodeParam(RequestContext& ctx, T& req) {
  return DecodeParam(ctx, req, [](const Error&) {});
}

std::string ErrorReply(const RequestContext& ctx, const Error& err);

// The reply record's text; a record that cannot be written becomes an error reply.
template <class T>
std::string Reply(const RequestContext& ctx, const T& reply) {
  auto text = json::Marshal(reply);
  if (!text) return ErrorReply(ctx, text.error());
  return std::move(*text);  // with the room Marshal made for the frame header
}

// {"ret":0}, the reply of a method with nothing to return.
std::string OkReply();

// Runs a method body that yields a reply record or an error, and answers either.
template <class F>
std::string Answer(const RequestContext& ctx, F&& body) {
  auto r = body();
  if (!r) return ErrorReply(ctx, r.error());
  return Reply(ctx, *r);
}

// One item of a batch check; both keys are always written.
struct verifyResult {
  bool ok = false;
  std::string errorMessage;
  MW_JSON(verifyResult, MW_F(ok), MW_F(errorMessage))
};

// ok, or the error's text.
verifyResult VerifyResultOf(const Status& st);

// A method set as its table enters it: the methods in the table's order, and the methods
// whose empty parameter is kept (not decoded) or not read at all; the others decode it.
struct MethodSet {
  std::vector<std::pair<std::string_view, Handler>> methods;
  std::vector<std::string_view> keepOnEmpty;
  std::vector<std::string_view> noParam;
  // Methods whose reply carries secrets or personal data (decrypted content, private
  // objects, random bytes, identity-card data): the log shows its ret and msg alone.
  std::vector<std::string_view> secretReplies = {};
  // Member keys of the set's requests and replies that carry personal data or secrets (an
  // identity-card number, a telephone number): the set's log lines mask them wherever they
  // stand.
  std::vector<std::string_view> secretMembers = {};

  EmptyParam EmptyParamOf(std::string_view method) const;
};

// Enters the set's methods, each with its empty-parameter rule, into the table.
Status RegisterSet(HandlerMap& table, const MethodSet& set);

}  // namespace mw::ws::handler::kit
