#pragma once
// The three encodings that meet in a plug-in: UTF-8 from the host, the system's ANSI code
// page (GBK) inside, UTF-16 texts (BSTR) towards a control. What GBK lacks becomes "?", so a
// text that goes through GBK on its way to UTF-8 loses those characters.

#include <optional>
#include <string>
#include <string_view>

namespace plugins::frame {

std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
std::u16string AnsiToBstr(std::string_view ansi);
// The same, or nothing when the bytes are no GBK text.
std::optional<std::u16string> AnsiToBstrChecked(std::string_view ansi);
std::string BstrToAnsi(std::u16string_view bstr);
// By way of the ANSI code page, as every message of a plug-in goes to the host.
std::string BstrToUtf8(std::u16string_view bstr);

// The bytes up to the first zero byte, as a decoded Base64 text is read.
std::string_view UpToNul(std::string_view bytes);

}  // namespace plugins::frame
