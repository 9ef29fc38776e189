#pragma once
// The plug-ins' Base64 (standard alphabet, "=" padding, no line breaks). The decoder reads up
// to the end, the first "=" or the first character outside the alphabet, whichever comes
// first, and ignores the rest; a last group of n characters gives n - 1 bytes.

#include <string>
#include <string_view>

namespace plugins::frame {

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);
// The same, passing over every byte outside the alphabet ("=" and line breaks among them)
// instead of stopping at it.
std::string Base64DecodeSkipping(std::string_view text);

}  // namespace plugins::frame
