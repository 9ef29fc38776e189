#include "terminal-sdk/orders/base64.h"

#include "base/base64.h"

namespace sdk {

std::string Base64Encode(std::string_view bytes) { return base::Base64Encode(bytes); }

std::string Base64Decode(const char* text, size_t length) {
  std::string out;
  if (!text) return out;
  base::Base64Bits bits(out);
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 1 < length && text[i + 1] == '=') continue;
      if (bits.count() % 4 == 1) return {};
      return out;
    }
    const int v = base::Base64Value(c);
    if (v < 0) continue;
    bits.Add(v);
  }
  return out;
}

}  // namespace sdk
