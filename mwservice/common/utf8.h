#pragma once
// Small UTF-8 helpers with the decoder's usual rule: every byte that does not start a
// valid sequence counts as one U+FFFD.

#include <string>
#include <string_view>
#include <utility>

namespace mw {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the first character: (code point, byte length). Invalid or truncated input gives
// (U+FFFD, 1); empty input gives (U+FFFD, 0).
std::pair<char32_t, size_t> Utf8Decode(std::string_view s);

bool Utf8Valid(std::string_view s);

// Replaces each invalid byte by U+FFFD.
std::string Utf8Sanitize(std::string_view s);

// Appends the UTF-8 form of the code point.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace mw
