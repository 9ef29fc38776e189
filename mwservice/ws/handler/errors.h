#pragma once
// The web layer's reply records and program errors.

#include <cstdint>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::ws::handler {

enum WebErrorCode : uint32_t {
  ErrMessage = 0xE0100001,         // a method name that the table does not hold
  ErrParamFormat = 0xE0100002,     // parameters a method cannot read
  ErrIndex = 0xE0100003,           // an index out of range
  ErrCertNotFound = 0xE0100004,    // no certificate matches
  ErrDeviceNotFound = 0xE0100005,  // no device matches
  ErrMessageFormat = 0xE0100006,   // a malformed frame or header
  ErrPanic = 0xE0100007,           // an unexpected failure while handling a frame
  ErrSealInit = 0xE0110001,        // the configured seal source is missing
};

// The program error of a web-layer code.
Error WebError(WebErrorCode code);

// The reply base: every reply record has ret first.
struct Response {
  int32_t ret = 0;
  MW_JSON(Response, MW_F(ret))
};

struct ResponseError : Response {
  std::string msg;
  MW_JSON_EXTENDS(ResponseError, Response, MW_F(msg))
};

// {"ret":<code as signed 32-bit>,"msg":"<message>"} for a program error, else ret -1 and
// the error's text. The method name is not part of the reply.
std::string CreateErrorResponse(std::string_view method, const Error& err);

}  // namespace mw::ws::handler
