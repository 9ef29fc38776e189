#pragma once
// INTEGER, BIT STRING and BOOLEAN values.

#include "mwservice/common/der/tag.h"

namespace mw::common::der {

// An INTEGER of any size, kept as its minimal two's-complement content octets.
class Integer {
 public:
  Integer() : content_{0} {}

  static Integer FromInt64(int64_t v);
  // A non-negative number from big-endian magnitude bytes: leading zeros are dropped and a zero
  // octet is put in front when the top bit is set. Empty input is zero.
  static Integer FromUnsigned(ByteView magnitude);
  // Content octets as received: refused when empty or not minimal (a redundant leading 00 or FF).
  static Result<Integer> FromContent(ByteView content);

  bool IsNegative() const { return (content_[0] & 0x80) != 0; }
  Result<int64_t> ToInt64() const;
  // The magnitude of a non-negative value, big-endian without leading zeros (empty for zero);
  // negative values are refused.
  Result<Bytes> ToUnsigned() const;
  // The content octets read as an unsigned number whatever their sign bit, without leading
  // zeros: for peers that write a large unsigned value without its zero octet.
  Bytes ContentAsUnsigned() const;

  const Bytes& Content() const { return content_; }
  friend bool operator==(const Integer&, const Integer&) = default;

 private:
  Bytes content_;
};

struct BitString {
  Bytes bytes;
  uint8_t unused_bits = 0;  // 0 to 7, in the last byte
  friend bool operator==(const BitString&, const BitString&) = default;
};

// Decoders of content octets; `offset` is the element's offset, for messages.
Result<BitString> DecodeBitString(ByteView content, size_t offset);
// 00 is FALSE; FF is TRUE, and so is any other non-zero octet (BER).
Result<bool> DecodeBoolean(ByteView content, size_t offset);

}  // namespace mw::common::der
