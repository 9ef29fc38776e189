#pragma once
// Base64 of the bytes the methods take and answer. What is decoded may be a secret (a key, a
// PIN block, plain data): the decoder's own copy is wiped.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/error.h"
#include "mwservice/common/secret.h"

namespace mw::ws::handler::mwapi {

inline std::string B64(std::span<const uint8_t> bytes) { return common::Base64Encode(bytes); }
inline std::string B64(std::string_view bytes) { return common::Base64Encode(bytes); }

inline Result<std::vector<uint8_t>> Unb64(std::string_view text) {
  MW_TRY_ASSIGN(auto&& raw, common::Base64Decode(text));
  std::vector<uint8_t> out(raw.begin(), raw.end());
  common::WipeString(raw);
  return out;
}

}  // namespace mw::ws::handler::mwapi
