#include "plugins/p11/text.h"

#include "platform/codepage.h"

namespace p11 {

std::string Utf8ToAnsi(std::string_view utf8) { return platform::Utf8ToGbkLossy(utf8); }

std::string AnsiToUtf8(std::string_view ansi) { return platform::GbkToUtf8(ansi); }

namespace {

std::u16string FromUtf16Be(const std::string& be) {
  std::u16string out;
  out.reserve(be.size() / 2);
  for (size_t i = 0; i + 1 < be.size(); i += 2) {
    out.push_back(
        static_cast<char16_t>(static_cast<uint8_t>(be[i]) << 8 | static_cast<uint8_t>(be[i + 1])));
  }
  return out;
}

}  // namespace

std::u16string AnsiToBstr(std::string_view ansi) {
  return FromUtf16Be(platform::GbkToUtf16Be(ansi));
}

std::optional<std::u16string> AnsiToBstrChecked(std::string_view ansi) {
  auto be = platform::GbkToUtf16BeStrict(ansi);
  if (!be) return std::nullopt;
  return FromUtf16Be(*be);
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

}  // namespace p11
