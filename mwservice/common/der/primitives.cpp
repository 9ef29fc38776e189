#include "mwservice/common/der/primitives.h"

#include <algorithm>

namespace mw::common::der {

Integer Integer::FromInt64(int64_t v) {
  Integer i;
  i.content_.clear();
  for (int shift = 56; shift >= 0; shift -= 8)
    i.content_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift));
  // Drop octets that only repeat the sign.
  size_t skip = 0;
  while (skip + 1 < i.content_.size() &&
         ((i.content_[skip] == 0x00 && !(i.content_[skip + 1] & 0x80)) ||
          (i.content_[skip] == 0xFF && (i.content_[skip + 1] & 0x80))))
    ++skip;
  i.content_.erase(i.content_.begin(), i.content_.begin() + skip);
  return i;
}

Integer Integer::FromUnsigned(ByteView magnitude) {
  auto it = std::find_if(magnitude.begin(), magnitude.end(), [](uint8_t b) { return b != 0; });
  Integer i;
  i.content_.clear();
  if (it == magnitude.end() || (*it & 0x80)) i.content_.push_back(0);
  i.content_.insert(i.content_.end(), it, magnitude.end());
  return i;
}

Result<Integer> Integer::FromContent(ByteView content) {
  if (content.empty()) return Fail("der: empty INTEGER");
  if (content.size() > 1 &&
      ((content[0] == 0x00 && !(content[1] & 0x80)) || (content[0] == 0xFF && (content[1] & 0x80))))
    return Fail("der: INTEGER not minimally encoded");
  Integer i;
  i.content_.assign(content.begin(), content.end());
  return i;
}

Result<int64_t> Integer::ToInt64() const {
  if (content_.size() > 8) return Fail("der: INTEGER does not fit in 64 bits");
  uint64_t v = IsNegative() ? ~uint64_t{0} : 0;
  for (uint8_t b : content_) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

Result<Bytes> Integer::ToUnsigned() const {
  if (IsNegative()) return Fail("der: negative INTEGER where a non-negative one is expected");
  return ContentAsUnsigned();
}

Bytes Integer::ContentAsUnsigned() const {
  auto it = std::find_if(content_.begin(), content_.end(), [](uint8_t b) { return b != 0; });
  return Bytes(it, content_.end());
}

Result<BitString> DecodeBitString(ByteView content, size_t offset) {
  if (content.empty()) return FailAt(offset, "BIT STRING without unused-bits octet");
  if (content[0] > 7 || (content.size() == 1 && content[0] != 0))
    return FailAt(offset, "bad BIT STRING unused-bits count");
  return BitString{Bytes(content.begin() + 1, content.end()), content[0]};
}

Result<bool> DecodeBoolean(ByteView content, size_t offset) {
  if (content.size() != 1) return FailAt(offset, "BOOLEAN of length other than 1");
  return content[0] != 0;
}

}  // namespace mw::common::der
