#include "plugins/frame/base64.h"

#include <cstdint>

namespace plugins {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for any other byte.
int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (left == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
    out.append(left == 1 ? "==" : "=");
  }
  return out;
}

namespace {

// Foreign bytes end the text, or with `skip` are passed over.
std::string Decode(std::string_view text, bool skip) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int n = 0;
  for (char c : text) {
    int v = ValueOf(c);
    if (v < 0) {
      if (skip) continue;
      break;  // "=" and every foreign byte end the text
    }
    group = group << 6 | static_cast<uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      n = 0;
    }
  }
  if (n > 1) {
    group <<= 6 * (4 - n);
    out.push_back(static_cast<char>(group >> 16));
    if (n == 3) out.push_back(static_cast<char>(group >> 8));
  }
  return out;
}

}  // namespace

std::string Base64Decode(std::string_view text) { return Decode(text, false); }

std::string Base64DecodeSkipping(std::string_view text) { return Decode(text, true); }

}  // namespace plugins
