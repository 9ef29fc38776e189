#pragma once
// Steps that the response readers and the checks share.

#include "mwservice/middleware/pkcs7_message.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::timestamp {

// Status 0 (granted) or 1 (granted with modifications), else "时间戳回应状态失败".
Status CheckGranted(const TimeStampResp& resp);
// The granted response's token as a signed message.
Result<middleware::pkcs7::SignedData> ReadToken(const TimeStampResp& resp);
// The TSTInfo that a token's content holds.
Result<TSTInfo> TSTInfoOf(const middleware::pkcs7::SignedData& token);

}  // namespace mw::timestamp
