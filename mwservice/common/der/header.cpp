#include "mwservice/common/der/header.h"

namespace mw::common::der::detail {

Result<Header> ReadHeader(ByteView in, size_t pos, size_t base, Rules rules) {
  const size_t at = base + pos;
  size_t p = pos;
  if (p >= in.size()) return FailAt(at, "truncated element");
  Header h;
  uint8_t first = in[p++];
  h.tag.cls = static_cast<TagClass>(first >> 6);
  h.tag.constructed = (first & 0x20) != 0;
  uint32_t number = first & 0x1F;
  if (number == 0x1F) {
    number = 0;
    for (int i = 0;; ++i) {
      if (p >= in.size()) return FailAt(at, "truncated tag");
      uint8_t b = in[p++];
      if (i == 0 && b == 0x80) return FailAt(at, "tag number with leading zero");
      if (number > (UINT32_MAX >> 7)) return FailAt(at, "tag number too large");
      number = (number << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (number < 31) return FailAt(at, "tag number in long form below 31");
  }
  h.tag.number = number;

  if (p >= in.size()) return FailAt(at, "truncated length");
  uint8_t lb = in[p++];
  if (lb < 0x80) {
    h.length = lb;
  } else if (lb == 0x80) {
    if (rules == Rules::Der) return FailAt(at, "indefinite length in DER");
    if (!h.tag.constructed) return FailAt(at, "indefinite length on a primitive element");
    h.indefinite = true;
  } else {
    size_t n = lb & 0x7F;
    if (n == 0x7F) return FailAt(at, "reserved length octet");
    if (in.size() - p < n) return FailAt(at, "truncated length");
    size_t value = 0;
    for (size_t i = 0; i < n; ++i) {
      if (value > (SIZE_MAX >> 8)) return FailAt(at, "length overflow");
      value = (value << 8) | in[p + i];
    }
    if (rules == Rules::Der && (in[p] == 0 || value < 0x80))
      return FailAt(at, "non-minimal length");
    p += n;
    h.length = value;
  }
  h.header_length = p - pos;
  if (!h.indefinite && h.length > in.size() - p) return FailAt(at, "length exceeds input");
  return h;
}

}  // namespace mw::common::der::detail
