#pragma once
// Standard Base64 (RFC 4648 alphabet, padding required), read as the pages write it: line
// breaks ("\r", "\n") inside the text are skipped, and a fault names the offset of the bad
// byte ("illegal base64 data at input byte 7").

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::common {

std::string Base64Encode(std::string_view bytes);
std::string Base64Encode(std::span<const uint8_t> bytes);
// Base64Encode's text appended to out; pieces whose sizes are multiples of 3 append to the
// text of the whole.
void AppendBase64(std::string& out, std::string_view bytes);

Result<std::string> Base64Decode(std::string_view text);
// The decoded bytes as a byte buffer.
Result<std::vector<uint8_t>> Base64DecodeBytes(std::string_view text);

}  // namespace mw::common
