#include "mwservice/common/der/writer.h"

#include <algorithm>

#include "mwservice/common/der/header.h"

namespace mw::common::der {
namespace {

bool EncodingLess(ByteView a, ByteView b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

void Writer::Fail(Error e) {
  if (!error_) error_ = std::move(e);
}

void Writer::WritePrimitive(Tag t, ByteView content) {
  starts_.push_back(out_.size());
  AppendTag(out_, t);
  AppendLength(out_, content.size());
  out_.insert(out_.end(), content.begin(), content.end());
}

void Writer::WriteRaw(ByteView elements) {
  // Split into elements, so that a SET OF sorts each one.
  size_t pos = 0;
  while (pos < elements.size()) {
    auto h = detail::ReadHeader(elements, pos, 0, detail::Rules::Der);
    if (!h) {
      Fail(h.error());
      return;
    }
    starts_.push_back(out_.size() + pos);
    pos += h->header_length + h->length;
  }
  out_.insert(out_.end(), elements.begin(), elements.end());
}

void Writer::Close(Tag t, Writer& inner, bool sort) {
  if (inner.error_) Fail(std::move(*inner.error_));
  starts_.push_back(out_.size());
  AppendTag(out_, t);
  AppendLength(out_, inner.out_.size());
  if (!sort || inner.starts_.size() < 2) {
    out_.insert(out_.end(), inner.out_.begin(), inner.out_.end());
    return;
  }
  std::vector<ByteView> parts;
  const ByteView all(inner.out_);
  for (size_t i = 0; i < inner.starts_.size(); ++i) {
    size_t end = i + 1 < inner.starts_.size() ? inner.starts_[i + 1] : all.size();
    parts.push_back(all.subspan(inner.starts_[i], end - inner.starts_[i]));
  }
  std::stable_sort(parts.begin(), parts.end(), EncodingLess);
  for (ByteView p : parts) out_.insert(out_.end(), p.begin(), p.end());
}

void Writer::WriteInteger(const Integer& v, Tag t) { WritePrimitive(t, v.Content()); }

void Writer::WriteInteger(int64_t v, Tag t) { WriteInteger(Integer::FromInt64(v), t); }

void Writer::WriteBoolean(bool v, Tag t) {
  const uint8_t b = v ? 0xFF : 0x00;
  WritePrimitive(t, ByteView(&b, 1));
}

void Writer::WriteNull(Tag t) { WritePrimitive(t, {}); }

void Writer::WriteOid(const Oid& v, Tag t) {
  if (v.Empty()) return Fail(Error::Text("der: empty object identifier"));
  WritePrimitive(t, v.Content());
}

void Writer::WriteOctetString(ByteView v, Tag t) { WritePrimitive(t, v); }

void Writer::WriteBitString(ByteView bytes, uint8_t unused_bits, Tag t) {
  if (unused_bits > 7 || (bytes.empty() && unused_bits != 0))
    return Fail(Error::Text("der: bad BIT STRING unused-bits count"));
  Bytes content;
  content.reserve(bytes.size() + 1);
  content.push_back(unused_bits);
  content.insert(content.end(), bytes.begin(), bytes.end());
  if (unused_bits != 0) content.back() &= static_cast<uint8_t>(0xFF << unused_bits);
  WritePrimitive(t, content);
}

void Writer::WriteText(uint32_t universal, std::string_view utf8, std::optional<Tag> t) {
  auto content = EncodeTextContent(universal, utf8);
  if (!content) return Fail(content.error());
  WritePrimitive(t.value_or(Tag::Univ(universal)), *content);
}

void Writer::WriteTime(const Time& v) { WriteTime(TimeTypeFor(v), v); }

void Writer::WriteTime(uint32_t universal, const Time& v) {
  auto content = EncodeTimeContent(universal, v);
  if (!content) return Fail(content.error());
  WritePrimitive(Tag::Univ(universal), *content);
}

Result<Bytes> Writer::Finish() && {
  if (error_) return tl::unexpected(std::move(*error_));
  return std::move(out_);
}

void SortSetOf(std::vector<Bytes>& elements) {
  std::stable_sort(elements.begin(), elements.end(),
                   [](const Bytes& a, const Bytes& b) { return EncodingLess(a, b); });
}

Result<Bytes> Retag(ByteView element, Tag t) {
  MW_TRY_ASSIGN(auto&& h, detail::ReadHeader(element, 0, 0, detail::Rules::Der));
  if (h.header_length + h.length != element.size())
    return FailAt(h.header_length + h.length, "trailing data");
  Bytes out;
  AppendTag(out, t);
  AppendLength(out, h.length);
  out.insert(out.end(), element.begin() + h.header_length, element.end());
  return out;
}

}  // namespace mw::common::der
