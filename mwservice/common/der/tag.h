#pragma once
// Identifier octets and the byte types shared by the BER reader, the DER reader and the writer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::common::der {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

enum class TagClass : uint8_t { Universal = 0, Application = 1, Context = 2, Private = 3 };

// Universal tag numbers that the codec knows by name.
enum Universal : uint32_t {
  kEndOfContents = 0,
  kBoolean = 1,
  kInteger = 2,
  kBitString = 3,
  kOctetString = 4,
  kNull = 5,
  kObjectIdentifier = 6,
  kObjectDescriptor = 7,
  kReal = 9,
  kEnumerated = 10,
  kUtf8String = 12,
  kRelativeOid = 13,
  kSequence = 16,
  kSet = 17,
  kNumericString = 18,
  kPrintableString = 19,
  kT61String = 20,
  kVideotexString = 21,
  kIa5String = 22,
  kUtcTime = 23,
  kGeneralizedTime = 24,
  kGraphicString = 25,
  kVisibleString = 26,
  kGeneralString = 27,
  kUniversalString = 28,
  kBmpString = 30,
};

struct Tag {
  TagClass cls = TagClass::Universal;
  bool constructed = false;
  uint32_t number = 0;

  friend bool operator==(const Tag&, const Tag&) = default;

  static constexpr Tag Univ(uint32_t n, bool constructed = false) {
    return Tag{TagClass::Universal, constructed, n};
  }
  // [n]: constructed for EXPLICIT tags and IMPLICIT tags on constructed types.
  static constexpr Tag Context(uint32_t n, bool constructed) {
    return Tag{TagClass::Context, constructed, n};
  }
};

inline constexpr Tag kSequenceTag = Tag::Univ(kSequence, true);
inline constexpr Tag kSetTag = Tag::Univ(kSet, true);

// The identifier octets of a tag (the short form below 31, the long form from 31 on).
Bytes EncodeTag(Tag t);
void AppendTag(Bytes& out, Tag t);
// The length octets: short form below 128, else the fewest long-form octets.
void AppendLength(Bytes& out, size_t length);

// Readable form of a tag for messages: "SEQUENCE", "[0] constructed", "APPLICATION 3".
std::string TagName(Tag t);

// Codec errors name the fault and the byte offset where the faulty element starts.
tl::unexpected<Error> FailAt(size_t offset, std::string_view what);

}  // namespace mw::common::der
