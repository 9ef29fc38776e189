#pragma once
// A strict DER reader over bytes that stay owned by the caller. Read BER input with ToDer (ber.h)
// first. Every element handed out keeps its raw bytes, so that a structure (a certificate, signed
// attributes, a name) can be written again exactly as received.

#include <optional>

#include "mwservice/common/der/ber.h"
#include "mwservice/common/der/oid.h"
#include "mwservice/common/der/primitives.h"
#include "mwservice/common/der/text.h"
#include "mwservice/common/der/time.h"

namespace mw::common::der {

struct Element {
  Tag tag;
  ByteView raw;       // identifier, length and content octets as they stand
  ByteView content;   // content octets
  size_t offset = 0;  // where the element starts in the outermost input

  Bytes RawBytes() const { return Bytes(raw.begin(), raw.end()); }
  Bytes ContentBytes() const { return Bytes(content.begin(), content.end()); }
};

// Walks the elements of one level: the whole input, or the content of a constructed element.
class Reader {
 public:
  explicit Reader(ByteView der) : Reader(der, 0, 0) {}

  bool AtEnd() const { return pos_ >= in_.size(); }
  // Offset of the next element in the outermost input.
  size_t Offset() const { return base_ + pos_; }

  // Tag of the next element; none at the end or when its header does not read.
  std::optional<Tag> PeekTag() const;
  bool NextIs(Tag t) const { return PeekTag() == t; }

  Result<Element> Next();
  Result<Element> Next(Tag expected);
  // The next element when it has tag `t`; none otherwise, nothing consumed.
  Result<std::optional<Element>> Optional(Tag t);

  // Reader over the content of the next element, which must be constructed with tag `t`.
  Result<Reader> Enter(Tag t);
  Result<Reader> Sequence() { return Enter(kSequenceTag); }
  Result<Reader> Set() { return Enter(kSetTag); }
  // [n] EXPLICIT: reader over what the tag wraps.
  Result<Reader> Explicit(uint32_t n) { return Enter(Tag::Context(n, true)); }
  // Reader over the content of an element already read.
  Result<Reader> Into(const Element& e) const;

  // Typed values; `t` replaces the universal tag for IMPLICIT tagging.
  Result<Integer> ReadInteger(Tag t = Tag::Univ(kInteger));
  Result<int64_t> ReadInt64(Tag t = Tag::Univ(kInteger));
  // A signed 32-bit INTEGER; a larger value is refused.
  Result<int32_t> ReadInt32(Tag t = Tag::Univ(kInteger));
  Result<Oid> ReadOid(Tag t = Tag::Univ(kObjectIdentifier));
  Result<Bytes> ReadOctetString(Tag t = Tag::Univ(kOctetString));
  Result<BitString> ReadBitString(Tag t = Tag::Univ(kBitString));
  Result<bool> ReadBoolean(Tag t = Tag::Univ(kBoolean));
  Status ReadNull(Tag t = Tag::Univ(kNull));
  // Any of the text types of IsTextType.
  Result<std::string> ReadText();
  // UTCTime or GeneralizedTime.
  Result<Time> ReadTime();

  // Fails with "trailing data" when elements are left at this level.
  Status ExpectEnd() const;

 private:
  Reader(ByteView in, size_t base, int depth) : in_(in), base_(base), depth_(depth) {}

  ByteView in_;
  size_t base_ = 0;
  int depth_ = 0;
  size_t pos_ = 0;
};

}  // namespace mw::common::der
