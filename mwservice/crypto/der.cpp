#include "mwservice/crypto/der.h"

namespace mw::crypto::der {

std::optional<std::span<const uint8_t>> Reader::Read(uint8_t tag) {
  if (in_.size() < 2 || in_[0] != tag) return std::nullopt;
  size_t len = in_[1];
  size_t head = 2;
  if (len & 0x80) {
    size_t n = len & 0x7f;
    if (n == 0 || n > 4 || in_.size() < 2 + n || in_[2] == 0) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | in_[2 + i];
    if (len < 0x80) return std::nullopt;
    head += n;
  }
  if (in_.size() - head < len) return std::nullopt;
  auto content = in_.subspan(head, len);
  in_ = in_.subspan(head + len);
  return content;
}

bool MinimalInteger(std::span<const uint8_t> c) {
  if (c.empty()) return false;
  if (c.size() == 1) return true;
  if (c[0] == 0x00 && !(c[1] & 0x80)) return false;
  if (c[0] == 0xFF && (c[1] & 0x80)) return false;
  return true;
}

Bytes Magnitude(std::span<const uint8_t> c) {
  size_t i = 0;
  while (i < c.size() && c[i] == 0) ++i;
  return Bytes(c.begin() + static_cast<std::ptrdiff_t>(i), c.end());
}

void Append(Bytes& out, uint8_t tag, std::span<const uint8_t> content) {
  out.push_back(tag);
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    uint8_t len[4];
    int k = 0;
    for (size_t v = n; v != 0; v >>= 8) len[k++] = static_cast<uint8_t>(v);
    out.push_back(static_cast<uint8_t>(0x80 | k));
    while (k > 0) out.push_back(len[--k]);
  }
  out.insert(out.end(), content.begin(), content.end());
}

void AppendUnsigned(Bytes& out, std::span<const uint8_t> value) {
  size_t i = 0;
  while (i < value.size() && value[i] == 0) ++i;
  Bytes content;
  if (i == value.size() || (value[i] & 0x80)) content.push_back(0);
  content.insert(content.end(), value.begin() + static_cast<std::ptrdiff_t>(i), value.end());
  Append(out, kInteger, content);
}

}  // namespace mw::crypto::der
