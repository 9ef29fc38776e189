#pragma once
// The SDK's Base64 (standard alphabet, "=" padding). Its reader is lenient: it skips what is
// not of the alphabet, as the terminal's callers have long relied on.

#include <cstddef>
#include <string>
#include <string_view>

namespace sdk {

std::string Base64Encode(std::string_view bytes);
// Reads at most length characters of text, stopping early at a zero byte. Characters outside
// the alphabet are skipped; an "=" followed by another is skipped, any other "=" ends the
// text: then a dangling single character of a group makes the result empty. A trailing
// partial group gives its complete bytes.
std::string Base64Decode(const char* text, size_t length);
inline std::string Base64Decode(std::string_view text) {
  return Base64Decode(text.data(), text.size());
}

}  // namespace sdk
