#pragma once
// What every mw method shares: reading its parameter, writing its reply, and the error
// reply that any failure becomes.
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::handler::mwapi {

// How a method treats an empty parameter text.
enum class EmptyParam {
  Keep,    // not decoded: the request keeps its defaults
  Decode,  // decoded like any other text, so it fails
  Ignore,  // the method reads no parameter at all
};

// The class of a method by name; methods not in either list decode.
EmptyParam EmptyParamOf(std::string_view method);

// 0xE0100002 "参数格式错误".
Error ParamError();

// Decodes the context's parameter into the request; any decoding failure is 0xE0100002.
// The text is released once read.
template <class T>
Status DecodeParam(RequestContext& ctx, T& req) {
  switch (EmptyParamOf(ctx.name)) {
    case EmptyParam::Ignore:
      return {};
    case EmptyParam::Keep:
      if (ctx.param.empty()) return {};
      break;
    case EmptyParam::Decode:
      break;
  }
  Status st = json::Unmarshal(ctx.param, req);
  ReleaseParam(ctx);
  if (!st) return Fail(ParamError());
  return {};
}

// A required key counts as missing when its text is empty.
inline bool Missing(std::string_view value) { return value.empty(); }

std::string ErrorReply(const RequestContext& ctx, const Error& err);

// The reply record's text; a record that cannot be written becomes an error reply.
template <class T>
std::string Reply(const RequestContext& ctx, const T& reply) {
  auto text = json::Marshal(reply);
  if (!text) return ErrorReply(ctx, text.error());
  return *text;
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

}  // namespace mw::handler::mwapi
