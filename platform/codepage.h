#pragma once
// GBK, the system's ANSI code page, to and from UTF-8 and UTF-16 big-endian, and UTF-8 to and
// from UTF-16 texts, through iconv.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

// UTF-8 text to GBK bytes; a character that GBK lacks, or invalid UTF-8, is an error.
tl::expected<std::string, std::string> Utf8ToGbk(std::string_view text);
// The same, with "?" for each character that GBK lacks and for each byte that starts no
// UTF-8 character, as the system's own conversion writes them; or with another mark.
std::string Utf8ToGbkLossy(std::string_view text, std::string_view mark = "?");
// GBK bytes to UTF-8 text; a byte that starts no GBK character becomes U+FFFD.
std::string GbkToUtf8(std::string_view bytes);

// GBK bytes to UTF-16 big-endian code units (two bytes each, no terminator); a byte that
// starts no GBK character becomes U+FFFD.
std::string GbkToUtf16Be(std::string_view bytes);
// The same, where a byte that starts no GBK character is an error.
tl::expected<std::string, std::string> GbkToUtf16BeStrict(std::string_view bytes);
// UTF-16 big-endian bytes to GBK, lossy as Utf8ToGbkLossy; an odd last byte and an unpaired
// surrogate become "?".
std::string Utf16BeToGbkLossy(std::string_view bytes);

// UTF-8 to UTF-16 code units and back, with no code page between; a byte that starts no UTF-8
// character, and an unpaired surrogate, become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 big-endian bytes as code units (an odd last byte is dropped) and back.
std::u16string FromUtf16Be(std::string_view bytes);
std::string ToUtf16Be(std::u16string_view text);

}  // namespace platform
