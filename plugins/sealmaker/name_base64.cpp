#include "plugins/sealmaker/name_base64.h"

#include <cstdint>

#include "plugins/frame/text.h"

namespace plugins::sealmaker {
namespace {

uint32_t ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

}  // namespace

std::string DecodeNameBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      ++i;
      continue;
    }
    const std::string_view g = text.substr(i, 4);
    i += g.size();
    // Bytes the group gives: three, fewer where "=" stands in the third or fourth place or
    // the text ends early.
    size_t bytes = g.size() - 1;
    if (g.size() == 4) bytes = 3;
    if (g.size() >= 3 && g[2] == '=') {
      bytes = 1;
    } else if (g.size() == 4 && g[3] == '=') {
      bytes = 2;
    }
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 6 | (k < g.size() ? ValueOf(g[k]) : 0);
    for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (16 - 8 * k)));
  }
  return out;
}

std::string NameFromBase64(std::string_view text) {
  const std::string bytes = DecodeNameBase64(text);
  return frame::Utf8ToAnsi(frame::UpToNul(bytes));
}

}  // namespace plugins::sealmaker
