#pragma once
// What both versions of the order-server client share: the "vqe" log lines and one form POST
// through a server pool or to a plain base url.

#include <map>
#include <source_location>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/log.h"

namespace mw::vqe {

// "vqe", "DEBUG", tag, message; only with the debug switch on. Secret members of JSON text
// are masked by the logger.
void LogDebug(std::string_view tag, std::string_view message,
              std::source_location loc = std::source_location::current());
// "vqe", "[ERROR]", tag, error; always written.
void LogError(std::string_view tag, const Error& error,
              std::source_location loc = std::source_location::current());

// base without one trailing "/", then path.
std::string getUrl(std::string_view base, std::string_view path);

// Posts the form (application/x-www-form-urlencoded) to path below url, which is a base url
// or "sp:" and a pool name, and returns the body of the first server that answered 2xx.
// name is the application's display name for the HTTP status error. A failure comes back
// as "访问手机证书服务端错误: " and the cause.
Result<std::string> PostForm(const std::string& name, const std::string& url, std::string_view path,
                             const std::map<std::string, std::string>& form);

// The reply body decoded into a fresh record; the decoder's error unchanged.
template <class T>
Result<T> DecodeReply(const std::string& body) {
  T out{};
  MW_TRY(json::Unmarshal(body, out));
  return out;
}

}  // namespace mw::vqe
