#include "plugins/frame/text.h"

#include "platform/codepage.h"

namespace plugins::frame {

std::string Utf8ToAnsi(std::string_view utf8) { return platform::Utf8ToGbkLossy(utf8); }

std::string AnsiToUtf8(std::string_view ansi) { return platform::GbkToUtf8(ansi); }

std::u16string AnsiToBstr(std::string_view ansi) {
  return platform::FromUtf16Be(platform::GbkToUtf16Be(ansi));
}

std::optional<std::u16string> AnsiToBstrChecked(std::string_view ansi) {
  auto be = platform::GbkToUtf16BeStrict(ansi);
  if (!be) return std::nullopt;
  return platform::FromUtf16Be(*be);
}

std::string BstrToAnsi(std::u16string_view bstr) {
  return platform::Utf16BeToGbkLossy(platform::ToUtf16Be(bstr));
}

std::string BstrToUtf8(std::u16string_view bstr) { return AnsiToUtf8(BstrToAnsi(bstr)); }

std::string_view UpToNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace plugins::frame
