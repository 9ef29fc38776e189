#include "mwservice/common/der/fuzz_one.h"

#include "mwservice/common/der/der.h"

namespace mw::common::der {
namespace {

// Rewrites every element of `r` into `w`, decoding the primitives on the way.
bool Walk(Reader& r, Writer& w) {
  while (!r.AtEnd()) {
    auto e = r.Next();
    if (!e) return false;  // DER from ToDer must read
    if (e->tag.constructed) {
      auto inner = r.Into(*e);
      if (!inner) return false;
      bool ok = true;
      w.Constructed(e->tag, [&](Writer& c) { ok = Walk(*inner, c); });
      if (!ok) return false;
      continue;
    }
    if (e->tag.cls == TagClass::Universal) {
      const uint32_t n = e->tag.number;
      if (n == kInteger) {
        auto i = Integer::FromContent(e->content);
        if (i) {
          auto v = i->ToInt64();
          if (v && Integer::FromInt64(*v) != *i) return false;
        }
      } else if (n == kObjectIdentifier) {
        auto oid = Oid::FromContent(e->content);
        if (oid) {
          auto again = Oid::FromText(oid->ToText());
          if (!again || *again != *oid) return false;
        }
      } else if (n == kUtcTime || n == kGeneralizedTime) {
        auto t = DecodeTime(n, e->content, e->offset);
        if (t) {
          auto enc = EncodeTimeContent(n, *t);
          if (enc) {
            auto back = DecodeTime(n, *enc, 0);
            if (!back || *back != *t) return false;
          }
        }
      } else if (IsTextType(n)) {
        auto text = DecodeText(n, e->content, e->offset);
        (void)text;
      } else if (n == kBitString) {
        (void)DecodeBitString(e->content, e->offset);
      }
    }
    w.WritePrimitive(e->tag, e->content);
  }
  return true;
}

}  // namespace

bool FuzzOne(const uint8_t* data, size_t size) {
  auto converted = ToDerPrefix(ByteView(data, size));
  if (!converted) return true;
  const Bytes& der = converted->der;
  auto again = ToDer(der);
  if (!again || *again != der) return false;
  Reader r(der);
  Writer w;
  if (!Walk(r, w)) return false;
  auto out = std::move(w).Finish();
  return out && *out == der;
}

}  // namespace mw::common::der
