#include "mwservice/crypto/crypto.h"

namespace mw::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

tl::unexpected<Error> Illegal(size_t at) {
  return Fail("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

std::string Base64Encode(ByteView data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  // Line breaks are skipped, as MIME-wrapped input has them; anything else must be the alphabet
  // in whole groups of four with "=" padding only at the end.
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  int group[4];
  int n = 0;
  int pad = 0;
  size_t lastAt = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (pad > 0 && c != '=') return Illegal(i);
    if (c == '=') {
      if (n < 2) return Illegal(i);
      ++pad;
      group[n++] = 0;
    } else {
      int v = Value(c);
      if (v < 0) return Illegal(i);
      group[n++] = v;
    }
    lastAt = i;
    if (n == 4) {
      uint32_t v = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
      out.push_back(static_cast<uint8_t>(v >> 16));
      if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
      if (pad < 1) out.push_back(static_cast<uint8_t>(v));
      n = 0;
      if (pad > 0) {
        // Nothing but line breaks may follow the padding.
        for (size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') return Illegal(j);
        }
        return out;
      }
    }
  }
  if (n != 0) return Illegal(pad > 0 ? lastAt : text.size());
  return out;
}

}  // namespace mw::crypto
