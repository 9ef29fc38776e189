#include "plugins/frame/text.h"

#include <cstdint>

#include "platform/codepage.h"

namespace plugins {

std::string Utf8ToAnsi(std::string_view utf8) { return platform::Utf8ToGbkLossy(utf8); }

std::string AnsiToUtf8(std::string_view ansi) { return platform::GbkToUtf8(ansi); }

std::u16string AnsiToBstr(std::string_view ansi) {
  const std::string be = platform::GbkToUtf16Be(ansi);
  std::u16string out;
  out.reserve(be.size() / 2);
  for (size_t i = 0; i + 1 < be.size(); i += 2) {
    out.push_back(
        static_cast<char16_t>(static_cast<uint8_t>(be[i]) << 8 | static_cast<uint8_t>(be[i + 1])));
  }
  return out;
}

std::string BstrToAnsi(std::u16string_view bstr) {
  std::string be;
  be.reserve(bstr.size() * 2);
  for (char16_t c : bstr) {
    be.push_back(static_cast<char>(c >> 8));
    be.push_back(static_cast<char>(c & 0xFF));
  }
  return platform::Utf16BeToGbkLossy(be);
}

std::string BstrToUtf8(std::u16string_view bstr) { return AnsiToUtf8(BstrToAnsi(bstr)); }

std::string_view UpToNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace plugins
