#pragma once
// The seal-maker's own Base64 for the name keys, more lenient than the frame's: groups of
// four characters, a line break between groups passed over, "=" in the third place ending the
// group after one byte and in the fourth after two, any other character outside the
// alphabet read as the value 0. A last group of n < 4 characters gives n - 1 bytes.

#include <string>
#include <string_view>

namespace plugins::sealmaker {

std::string DecodeNameBase64(std::string_view text);

// The decoded bytes as UTF-8 up to the first zero byte, in the ANSI code page.
std::string NameFromBase64(std::string_view text);

}  // namespace plugins::sealmaker
