#include "plugins/frame/base64.h"

#include "base/base64.h"

namespace plugins::frame {

std::string Base64Encode(std::string_view bytes) { return base::Base64Encode(bytes); }

namespace {

// Foreign bytes end the text, or with `skip` are passed over.
std::string Decode(std::string_view text, bool skip) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  base::Base64Bits bits(out);
  for (char c : text) {
    const int v = base::Base64Value(c);
    if (v < 0) {
      if (skip) continue;
      break;  // "=" and every foreign byte end the text
    }
    bits.Add(v);
  }
  return out;
}

}  // namespace

std::string Base64Decode(std::string_view text) { return Decode(text, false); }

std::string Base64DecodeSkipping(std::string_view text) { return Decode(text, true); }

}  // namespace plugins::frame
