#pragma once
// The reply of the signature-verification server and the server's verdict in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/svs/tcp/request/request.h"

namespace mw::svs::tcp::response {

struct ResponseBody {
  int64_t error_no = 0;
  std::string error_msg;
};

struct Response {
  std::optional<request::MsgHead> msg_head;
  std::optional<ResponseBody> msg_body;
};

// Reads the reply's XML. The four GBK and GB2312 declarations are taken as UTF-8 (the bytes
// are not converted); a declaration naming any other encoding is refused, as are malformed XML,
// a root other than msg and a reply without msg_head.
Status ParseResponse(std::string_view reply, Response& out);

// The server's verdict: any msg_type but 2 is success. With 2, the base64 GBK message is the
// error's text, or without one "签名验签服务器返回错误：" and the number.
Status CheckError(const request::MsgHead& head, int64_t errorNo, std::string_view errorMsg);

}  // namespace mw::svs::tcp::response
