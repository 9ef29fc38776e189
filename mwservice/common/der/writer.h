#pragma once
// The DER writer: minimal lengths, minimal INTEGERs, SET OF sorted by encoding. Constructed
// elements take a body that writes their content into a nested writer:
//
//   Writer w;
//   w.Sequence([&](Writer& s) {
//     s.WriteInteger(1);
//     s.SetOf([&](Writer& set) { for (auto& a : attrs) set.WriteRaw(a); });
//   });
//   Result<Bytes> der = std::move(w).Finish();
//
// A write that cannot be encoded (a text the string type cannot hold, a time out of range)
// marks the writer failed; Finish then returns the first such error.

#include <optional>
#include <utility>

#include "mwservice/common/der/oid.h"
#include "mwservice/common/der/primitives.h"
#include "mwservice/common/der/text.h"
#include "mwservice/common/der/time.h"

namespace mw::common::der {

class Writer {
 public:
  // One element from its tag and content octets.
  void WritePrimitive(Tag t, ByteView content);
  // One or more whole elements exactly as given: raw bytes kept from a reader.
  void WriteRaw(ByteView elements);

  template <class Body>
  void Constructed(Tag t, Body&& body) {
    Writer inner;
    std::forward<Body>(body)(inner);
    Close(t, inner, false);
  }
  template <class Body>
  void Sequence(Body&& body) {
    Constructed(kSequenceTag, std::forward<Body>(body));
  }
  // [n] EXPLICIT around what the body writes.
  template <class Body>
  void Explicit(uint32_t n, Body&& body) {
    Constructed(Tag::Context(n, true), std::forward<Body>(body));
  }
  // SET OF: the elements the body writes are sorted by their encodings, byte by byte, a prefix
  // before what it starts. `t` replaces the SET tag for IMPLICIT tagging.
  template <class Body>
  void SetOf(Body&& body) {
    SetOf(kSetTag, std::forward<Body>(body));
  }
  template <class Body>
  void SetOf(Tag t, Body&& body) {
    Writer inner;
    std::forward<Body>(body)(inner);
    Close(t, inner, true);
  }

  void WriteInteger(const Integer& v, Tag t = Tag::Univ(kInteger));
  void WriteInteger(int64_t v, Tag t = Tag::Univ(kInteger));
  void WriteBoolean(bool v, Tag t = Tag::Univ(kBoolean));
  void WriteNull(Tag t = Tag::Univ(kNull));
  void WriteOid(const Oid& v, Tag t = Tag::Univ(kObjectIdentifier));
  void WriteOctetString(ByteView v, Tag t = Tag::Univ(kOctetString));
  // The unused bits of the last byte are written as zeros, as DER requires.
  void WriteBitString(ByteView bytes, uint8_t unused_bits = 0, Tag t = Tag::Univ(kBitString));
  // `universal` is the string type; `t`, when given, an IMPLICIT tag in its place.
  void WriteText(uint32_t universal, std::string_view utf8, std::optional<Tag> t = std::nullopt);
  // PrintableString when the text allows it, else UTF8String.
  void WriteText(std::string_view utf8) { WriteText(TextTypeFor(utf8), utf8); }
  // UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
  void WriteTime(const Time& v);
  void WriteTime(uint32_t universal, const Time& v);

  bool Failed() const { return error_.has_value(); }
  const Bytes& Data() const { return out_; }
  Result<Bytes> Finish() &&;

 private:
  void Close(Tag t, Writer& inner, bool sort);
  void Fail(Error e);

  Bytes out_;
  std::vector<size_t> starts_;  // where each element written at this level begins
  std::optional<Error> error_;
};

// Sorts DER encodings as SET OF needs them.
void SortSetOf(std::vector<Bytes>& elements);

// The same element under another tag, content unchanged: signed attributes are written as
// [0] IMPLICIT and signed as a universal SET.
Result<Bytes> Retag(ByteView element, Tag t);

}  // namespace mw::common::der
