#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace {

// One iconv conversion state, closed on every way out.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; returns false with errno set at the first fault, with `in`
  // pointing at the offending input.
  bool Convert(const char*& in, size_t& inLeft, std::string& out) {
    char buf[4096];
    while (inLeft > 0) {
      char* o = buf;
      size_t oLeft = sizeof buf;
      size_t r = iconv(cd_, const_cast<char**>(&in), &inLeft, &o, &oLeft);
      out.append(buf, static_cast<size_t>(o - buf));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Converts all of `bytes`; at each fault `skip` says how many input bytes to pass over and
// `mark` is written in their place.
template <class Skip>
std::string ConvertAll(const char* to, const char* from, std::string_view bytes,
                       std::string_view mark, Skip skip) {
  Iconv cv(to, from);
  std::string out;
  if (!cv.ok()) return out;
  const char* in = bytes.data();
  size_t left = bytes.size();
  while (!cv.Convert(in, left, out)) {
    size_t n = skip(std::string_view(in, left));
    out += mark;
    in += n;
    left -= n;
  }
  return out;
}

// The length of the UTF-8 character at the start of s when it is one GBK lacks, else 1: an
// invalid sequence is passed over a byte at a time.
size_t Utf8Skip(std::string_view s) {
  auto b = static_cast<unsigned char>(s[0]);
  size_t n = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
  if (b >= 0xF5 || n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

// One code unit, or a whole surrogate pair when one stands there.
size_t Utf16BeSkip(std::string_view s) {
  if (s.size() < 2) return s.size();
  auto hi = static_cast<unsigned char>(s[0]);
  if (hi >= 0xD8 && hi < 0xDC && s.size() >= 4) {
    auto lo = static_cast<unsigned char>(s[2]);
    if (lo >= 0xDC && lo < 0xE0) return 4;
  }
  return 2;
}

// All of `text` or the first fault, told as `fault` after the byte's position.
tl::expected<std::string, std::string> ConvertStrict(const char* to, const char* from,
                                                     std::string_view text, const char* fault) {
  Iconv cv(to, from);
  if (!cv.ok()) return tl::unexpected(std::string("GBK conversion is not available"));
  std::string out;
  const char* in = text.data();
  size_t left = text.size();
  if (!cv.Convert(in, left, out)) {
    size_t at = static_cast<size_t>(in - text.data());
    if (errno == EILSEQ || errno == EINVAL)
      return tl::unexpected("character at byte " + std::to_string(at) + fault);
    return tl::unexpected(std::string("GBK conversion failed"));
  }
  return out;
}

}  // namespace

tl::expected<std::string, std::string> Utf8ToGbk(std::string_view text) {
  return ConvertStrict("GBK", "UTF-8", text, " cannot be written in GBK");
}

tl::expected<std::string, std::string> GbkToUtf16BeStrict(std::string_view bytes) {
  return ConvertStrict("UTF-16BE", "GBK", bytes, " is no GBK character");
}

std::string Utf8ToGbkLossy(std::string_view text, std::string_view mark) {
  return ConvertAll("GBK", "UTF-8", text, mark, Utf8Skip);
}

std::string GbkToUtf8(std::string_view bytes) {
  return ConvertAll("UTF-8", "GBK", bytes, "\xEF\xBF\xBD",
                    [](std::string_view) { return size_t{1}; });
}

std::string GbkToUtf16Be(std::string_view bytes) {
  return ConvertAll("UTF-16BE", "GBK", bytes, std::string_view("\xFF\xFD", 2),
                    [](std::string_view) { return size_t{1}; });
}

std::string Utf16BeToGbkLossy(std::string_view bytes) {
  return ConvertAll("GBK", "UTF-16BE", bytes, "?", Utf16BeSkip);
}

std::u16string FromUtf16Be(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) << 8 |
                                        static_cast<uint8_t>(bytes[i + 1])));
  }
  return out;
}

std::string ToUtf16Be(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return FromUtf16Be(
      ConvertAll("UTF-16BE", "UTF-8", text, std::string_view("\xFF\xFD", 2), Utf8Skip));
}

std::string Utf16ToUtf8(std::u16string_view text) {
  return ConvertAll("UTF-8", "UTF-16BE", ToUtf16Be(text), "\xEF\xBF\xBD", Utf16BeSkip);
}

}  // namespace platform
