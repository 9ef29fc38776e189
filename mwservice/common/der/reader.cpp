#include "mwservice/common/der/reader.h"

#include <cstdint>

#include "mwservice/common/der/header.h"

namespace mw::common::der {
namespace {

// Value decoders report without an offset; the reader adds the element's.
template <class T>
Result<T> At(Result<T> r, const Element& e) {
  if (!r && r.error().message.find(" at offset ") == std::string::npos)
    r.error().message += " at offset " + std::to_string(e.offset);
  return r;
}

tl::unexpected<Error> WrongTag(const Element& e, Tag want) {
  return FailAt(e.offset, "unexpected " + TagName(e.tag) + ", want " + TagName(want));
}

}  // namespace

std::optional<Tag> Reader::PeekTag() const {
  if (AtEnd()) return std::nullopt;
  auto h = detail::ReadHeader(in_, pos_, base_, detail::Rules::Der);
  if (!h) return std::nullopt;
  return h->tag;
}

Result<Element> Reader::Next() {
  if (AtEnd()) return FailAt(Offset(), "missing element");
  MW_TRY_ASSIGN(auto&& h, detail::ReadHeader(in_, pos_, base_, detail::Rules::Der));
  if (h.tag == Tag::Univ(kEndOfContents)) return FailAt(Offset(), "unexpected end-of-contents");
  Element e;
  e.tag = h.tag;
  e.offset = Offset();
  e.raw = in_.subspan(pos_, h.header_length + h.length);
  e.content = e.raw.subspan(h.header_length);
  pos_ += e.raw.size();
  return e;
}

Result<Element> Reader::Next(Tag expected) {
  size_t saved = pos_;
  auto e = Next();
  if (e && e->tag != expected) {
    pos_ = saved;
    return WrongTag(*e, expected);
  }
  return e;
}

Result<std::optional<Element>> Reader::Optional(Tag t) {
  if (AtEnd()) return std::optional<Element>();
  MW_TRY_ASSIGN(auto&& h, detail::ReadHeader(in_, pos_, base_, detail::Rules::Der));
  if (h.tag != t) return std::optional<Element>();
  MW_TRY_ASSIGN(auto&& e, Next());
  return std::optional<Element>(e);
}

Result<Reader> Reader::Into(const Element& e) const {
  if (!e.tag.constructed) return FailAt(e.offset, TagName(e.tag) + " has no elements inside");
  if (depth_ + 1 > kMaxDepth) return FailAt(e.offset, "nesting too deep");
  return Reader(e.content, e.offset + (e.raw.size() - e.content.size()), depth_ + 1);
}

Result<Reader> Reader::Enter(Tag t) {
  return Next(t).and_then([&](const Element& e) { return Into(e); });
}

Result<Integer> Reader::ReadInteger(Tag t) {
  return Next(t).and_then([](const Element& e) { return At(Integer::FromContent(e.content), e); });
}

Result<int64_t> Reader::ReadInt64(Tag t) {
  return Next(t).and_then([](const Element& e) {
    return At(Integer::FromContent(e.content), e).and_then([&](const Integer& i) {
      return At(i.ToInt64(), e);
    });
  });
}

Result<int32_t> Reader::ReadInt32(Tag t) {
  size_t at = Offset();
  return ReadInt64(t).and_then([at](int64_t v) -> Result<int32_t> {
    if (v < INT32_MIN || v > INT32_MAX) return FailAt(at, "INTEGER does not fit in 32 bits");
    return static_cast<int32_t>(v);
  });
}

Result<Oid> Reader::ReadOid(Tag t) {
  return Next(t).and_then([](const Element& e) { return At(Oid::FromContent(e.content), e); });
}

Result<Bytes> Reader::ReadOctetString(Tag t) {
  return Next(t).map([](const Element& e) { return e.ContentBytes(); });
}

Result<BitString> Reader::ReadBitString(Tag t) {
  return Next(t).and_then([](const Element& e) { return DecodeBitString(e.content, e.offset); });
}

Result<bool> Reader::ReadBoolean(Tag t) {
  return Next(t).and_then([](const Element& e) { return DecodeBoolean(e.content, e.offset); });
}

Status Reader::ReadNull(Tag t) {
  return Next(t).and_then([](const Element& e) -> Status {
    if (!e.content.empty()) return FailAt(e.offset, "NULL with content");
    return {};
  });
}

Result<std::string> Reader::ReadText() {
  size_t saved = pos_;
  MW_TRY_ASSIGN(auto&& e, Next());
  if (e.tag.cls != TagClass::Universal || e.tag.constructed || !IsTextType(e.tag.number)) {
    pos_ = saved;
    return FailAt(e.offset, "unexpected " + TagName(e.tag) + ", want a text");
  }
  return DecodeText(e.tag.number, e.content, e.offset);
}

Result<Time> Reader::ReadTime() {
  size_t saved = pos_;
  MW_TRY_ASSIGN(auto&& e, Next());
  if (e.tag != Tag::Univ(kUtcTime) && e.tag != Tag::Univ(kGeneralizedTime)) {
    pos_ = saved;
    return FailAt(e.offset, "unexpected " + TagName(e.tag) + ", want a time");
  }
  return DecodeTime(e.tag.number, e.content, e.offset);
}

Status Reader::ExpectEnd() const {
  if (!AtEnd()) return FailAt(Offset(), "trailing data");
  return {};
}

}  // namespace mw::common::der
