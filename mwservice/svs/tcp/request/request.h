#pragma once
// The request messages of the signature-verification server: XML in UTF-8 without a
// declaration and without blanks between elements, the fields in their fixed order.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mwservice/common/der/time.h"
#include "mwservice/common/error.h"

namespace mw::svs::tcp::request {

struct MsgHead {
  int64_t msg_type = 0;
  int64_t msg_id = 0;
  int64_t msg_sn = 0;
  int64_t version = 0;
};

inline constexpr int64_t kMsgVerifyCert = 1000;
inline constexpr int64_t kMsgVerifySign = 1001;
inline constexpr int64_t kMsgVerifyCertSign = 1002;
inline constexpr int64_t kMsgVerifyCertAtTime = 9001;

// msg_type 0, msg_sn 0, version 1.
MsgHead CreateMsgHead(int64_t msgId);

// Certificate and signature texts are the caller's base64, sent unchanged.
Result<std::string> CreateVerifyCertRequest(std::string_view cert, int64_t crlFlag,
                                            int64_t ocspFlag);
// The time as "YYYY-MM-DD hh:mm:ss" in its own zone.
Result<std::string> CreateVerifyCertAtTimeRequest(std::string_view cert,
                                                  const common::der::Time& at);
// The data goes in base64; origin_data_len is the length of that text.
Result<std::string> CreateVerifySignRequest(std::span<const uint8_t> data, std::string_view cert,
                                            std::string_view signature);
Result<std::string> CreateVerifyCertSignRequest(std::span<const uint8_t> data,
                                                std::string_view cert, std::string_view signature,
                                                int64_t crlFlag);

}  // namespace mw::svs::tcp::request
