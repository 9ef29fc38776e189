#include "mwservice/common/der/ber.h"

#include "mwservice/common/der/header.h"

namespace mw::common::der {
namespace {

using detail::Header;
using detail::ReadHeader;
using detail::Rules;

// Universal types that BER may send as a constructed string of segments.
bool IsStringType(uint32_t n) {
  switch (n) {
    case kBitString:
    case kOctetString:
    case kObjectDescriptor:
    case kUtf8String:
    case kNumericString:
    case kPrintableString:
    case kT61String:
    case kVideotexString:
    case kIa5String:
    case kUtcTime:
    case kGeneralizedTime:
    case kGraphicString:
    case kVisibleString:
    case kGeneralString:
    case kUniversalString:
    case kBmpString:
      return true;
    default:
      return false;
  }
}

// Universal types that are always primitive.
bool IsAlwaysPrimitive(uint32_t n) {
  switch (n) {
    case kEndOfContents:
    case kBoolean:
    case kInteger:
    case kNull:
    case kObjectIdentifier:
    case kReal:
    case kEnumerated:
    case kRelativeOid:
      return true;
    default:
      return false;
  }
}

class Converter {
 public:
  explicit Converter(ByteView in) : in_(in) {}

  // Converts the element at `pos` (content bounded by `end`) and moves `pos` past it.
  Status Element(size_t& pos, size_t end, int depth) {
    const size_t at = pos;
    MW_TRY_ASSIGN(auto&& h, ReadHeader(in_.first(end), pos, 0, Rules::Ber));
    const Tag tag = h.tag;
    if (tag.cls == TagClass::Universal && tag.number == kEndOfContents)
      return FailAt(at, "unexpected end-of-contents");
    size_t content = pos + h.header_length;

    if (!tag.constructed) {
      if (tag.cls == TagClass::Universal && (tag.number == kSequence || tag.number == kSet))
        return FailAt(at, "primitive " + TagName(Tag::Univ(tag.number, true)));
      AppendTag(out_, tag);
      AppendLength(out_, h.length);
      out_.insert(out_.end(), in_.begin() + content, in_.begin() + content + h.length);
      pos = content + h.length;
      return {};
    }

    if (depth >= kMaxDepth) return FailAt(at, "nesting too deep");
    if (tag.cls == TagClass::Universal && IsAlwaysPrimitive(tag.number))
      return FailAt(at, "constructed " + TagName(Tag::Univ(tag.number)));

    if (tag.cls == TagClass::Universal && IsStringType(tag.number)) {
      Bytes joined;
      int unused = 0;
      bool any = false;
      MW_TRY(Segments(pos, h, end, depth, tag.number, joined, unused, any));
      if (tag.number == kBitString) joined.insert(joined.begin(), static_cast<uint8_t>(unused));
      AppendTag(out_, Tag::Univ(tag.number));
      AppendLength(out_, joined.size());
      out_.insert(out_.end(), joined.begin(), joined.end());
      return {};
    }

    AppendTag(out_, tag);
    const size_t body = out_.size();
    MW_TRY(Children(pos, h, end, [&](size_t& p, size_t e) { return Element(p, e, depth + 1); }));
    Bytes len;
    AppendLength(len, out_.size() - body);
    out_.insert(out_.begin() + body, len.begin(), len.end());
    return {};
  }

  Bytes Take() { return std::move(out_); }

 private:
  // Walks the children of a constructed element, definite or indefinite, and moves `pos` past
  // the whole element (its end-of-contents included).
  template <class F>
  Status Children(size_t& pos, const Header& h, size_t end, F&& child) {
    size_t p = pos + h.header_length;
    if (!h.indefinite) {
      const size_t stop = p + h.length;
      while (p < stop) {
        MW_TRY(child(p, stop));
      }
      pos = stop;
      return {};
    }
    for (;;) {
      if (p >= end) return FailAt(pos, "missing end-of-contents");
      if (in_[p] == 0) {
        if (end - p < 2 || in_[p + 1] != 0) return FailAt(p, "malformed end-of-contents");
        pos = p + 2;
        return {};
      }
      MW_TRY(child(p, end));
    }
  }

  // Joins the segments of a constructed string; each segment has the string's own tag and may
  // itself be constructed. For BIT STRING only the last segment may have unused bits.
  Status Segments(size_t& pos, const Header& h, size_t end, int depth, uint32_t type, Bytes& joined,
                  int& unused, bool& any) {
    return Children(pos, h, end, [&](size_t& p, size_t e) -> Status {
      const size_t at = p;
      MW_TRY_ASSIGN(auto&& sh, ReadHeader(in_.first(e), p, 0, Rules::Ber));
      if (sh.tag.cls != TagClass::Universal || sh.tag.number != type)
        return FailAt(at, "segment of a constructed string with another tag");
      if (sh.tag.constructed) {
        if (depth + 1 >= kMaxDepth) return FailAt(at, "nesting too deep");
        return Segments(p, sh, e, depth + 1, type, joined, unused, any);
      }
      const uint8_t* c = in_.data() + p + sh.header_length;
      size_t n = sh.length;
      if (type == kBitString) {
        if (any && unused != 0) return FailAt(at, "unused bits in a segment that is not the last");
        if (n == 0) return FailAt(at, "BIT STRING segment without unused-bits octet");
        if (c[0] > 7 || (n == 1 && c[0] != 0)) return FailAt(at, "bad unused-bits count");
        unused = c[0];
        ++c;
        --n;
      }
      any = true;
      joined.insert(joined.end(), c, c + n);
      p += sh.header_length + sh.length;
      return {};
    });
  }

  ByteView in_;
  Bytes out_;
};

}  // namespace

Result<Converted> ToDerPrefix(ByteView ber) {
  if (ber.empty()) return FailAt(0, "empty input");
  Converter c(ber);
  size_t pos = 0;
  MW_TRY(c.Element(pos, ber.size(), 0));
  return Converted{c.Take(), pos};
}

Result<Bytes> ToDer(ByteView ber) {
  MW_TRY_ASSIGN(auto&& r, ToDerPrefix(ber));
  if (r.consumed != ber.size()) return FailAt(r.consumed, "trailing data");
  return std::move(r.der);
}

}  // namespace mw::common::der
