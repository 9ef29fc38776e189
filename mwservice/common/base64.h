#pragma once
// The service's names of the base library's Base64 (base/base64.h).

#include "base/base64.h"
#include "mwservice/common/error.h"

namespace mw::common {

using base::AppendBase64;
using base::Base64Decode;
using base::Base64DecodeBytes;
using base::Base64Encode;

}  // namespace mw::common
