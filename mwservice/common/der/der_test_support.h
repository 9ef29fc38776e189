#pragma once
// Hex helpers for the codec's tests.

#include <string>
#include <string_view>

#include "mwservice/common/der/tag.h"

namespace mw::common::der::testing {

// "30 03 02 01 01" or "300302" → bytes; spaces are ignored.
inline Bytes H(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string Hex(ByteView b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

inline Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace mw::common::der::testing
