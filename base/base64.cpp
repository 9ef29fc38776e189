#include "base/base64.h"

#include <algorithm>

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> MakeDecodeMap() {
  std::array<uint8_t, 256> m{};
  for (auto& v : m) v = 0xFF;
  for (uint8_t i = 0; i < 64; ++i) m[static_cast<uint8_t>(kAlphabet[i])] = i;
  return m;
}
constexpr auto kDecode = MakeDecodeMap();

bool IsBreak(char c) { return c == '\n' || c == '\r'; }

tl::unexpected<Error> Corrupt(size_t at) {
  return Fail("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  AppendBase64(out, in);
  return out;
}

void AppendBase64(std::string& out, std::string_view in) {
  const size_t need = out.size() + (in.size() + 2) / 3 * 4;
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest) {
    uint32_t v = b(i) << 16 | (rest == 2 ? b(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> Base64Decode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  const size_t n = src.size();
  for (;;) {
    // One quantum of up to four symbols; line breaks do not count.
    uint8_t q[4] = {0, 0, 0, 0};
    size_t j = 0;
    size_t len = 4;
    bool last = false;
    while (j < 4) {
      if (si == n) {
        if (j == 0) return out;
        return Corrupt(si - j);  // padding is required
      }
      char c = src[si++];
      uint8_t v = kDecode[static_cast<uint8_t>(c)];
      if (v != 0xFF) {
        q[j++] = v;
        continue;
      }
      if (IsBreak(c)) continue;
      if (c != '=') return Corrupt(si - 1);
      // Padding ends the text.
      if (j < 2) return Corrupt(si - 1);
      if (j == 2) {
        while (si < n && IsBreak(src[si])) ++si;
        if (si == n) return Corrupt(n);
        if (src[si] != '=') return Corrupt(si - 1);
        ++si;
      }
      while (si < n && IsBreak(src[si])) ++si;
      if (si < n) return Corrupt(si);  // trailing bytes after the padding
      len = j;
      last = true;
      break;
    }
    uint32_t v = q[0] << 18 | q[1] << 12 | q[2] << 6 | q[3];
    out += static_cast<char>(v >> 16);
    if (len >= 3) out += static_cast<char>(v >> 8 & 0xFF);
    if (len == 4) out += static_cast<char>(v & 0xFF);
    if (last) return out;
  }
}

Result<std::vector<uint8_t>> Base64DecodeBytes(std::string_view text) {
  MW_TRY_ASSIGN(auto&& raw, Base64Decode(text));
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

int Base64Value(char c) {
  const uint8_t v = kDecode[static_cast<uint8_t>(c)];
  return v == 0xFF ? -1 : v;
}

}  // namespace base
