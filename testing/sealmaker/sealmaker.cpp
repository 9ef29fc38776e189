#include "testing/sealmaker/sealmaker.h"

#include <cstdlib>

namespace mw::testing::sealmaker {

using mw::common::der::Oid;
using mw::common::der::Writer;

Bytes SealInfo(const SealSpec& s) {
  uint32_t timeType = s.timeType
                          ? s.timeType
                          : (s.gb ? mw::common::der::kGeneralizedTime : mw::common::der::kUtcTime);
  Writer w;
  w.Sequence([&](Writer& info) {
    info.Sequence([&](Writer& h) {
      h.WriteText(mw::common::der::kIa5String, s.id);
      h.WriteInteger(s.version);
      h.WriteText(mw::common::der::kIa5String, s.vid);
    });
    info.WriteText(mw::common::der::kIa5String, s.esId);
    info.Sequence([&](Writer& p) {
      p.WriteInteger(int64_t{s.type});
      p.WriteText(s.nameType, s.name);
      if (s.gb) p.WriteInteger(int64_t{s.certListType});
      p.Sequence([&](Writer& list) {
        for (const Bytes& c : s.certs) {
          if (!s.certDigests) {
            list.WriteOctetString(c);
            continue;
          }
          list.Sequence([&](Writer& d) {
            d.WriteText(mw::common::der::kPrintableString, "SM3");
            d.WriteOctetString(Bytes(32, c.empty() ? 0 : c[0]));
          });
        }
      });
      p.WriteTime(timeType, s.create);
      p.WriteTime(timeType, s.start);
      p.WriteTime(timeType, s.end);
    });
    info.Sequence([&](Writer& pic) {
      pic.WriteText(mw::common::der::kIa5String, s.pictureType);
      pic.WriteOctetString(s.picture);
      pic.WriteInteger(int64_t{s.width});
      pic.WriteInteger(int64_t{s.height});
    });
    if (s.extensions) {
      auto list = [&](Writer& l) {
        for (const Extension& e : *s.extensions) {
          l.Sequence([&](Writer& x) {
            x.WriteOid(Oid::Literal(e.oid));
            if (e.critical) x.WriteBoolean(*e.critical);
            x.WriteOctetString(e.value);
          });
        }
      };
      if (s.gb) {
        info.Sequence(list);
      } else {
        info.Explicit(0, [&](Writer& t) { t.Sequence(list); });
      }
    }
  });
  auto out = std::move(w).Finish();
  if (!out) std::abort();
  return *out;
}

Bytes SignedPart(const SealSpec& s, const Bytes& info) {
  if (s.gb) return info;
  Writer w;
  w.Sequence([&](Writer& t) {
    t.WriteRaw(info);
    t.WriteOctetString(s.makerCert);
    t.WriteOid(Oid::Literal(s.alg));
  });
  return w.Data();
}

Bytes Assemble(const SealSpec& s, const Bytes& info, const Bytes& signature) {
  Writer w;
  w.Sequence([&](Writer& seal) {
    seal.WriteRaw(info);
    auto sign = [&](Writer& x) {
      x.WriteOctetString(s.makerCert);
      x.WriteOid(Oid::Literal(s.alg));
      // Unused bits are written as they are meant: the last byte's low bits stay as signed.
      Bytes content{s.unusedBits};
      content.insert(content.end(), signature.begin(), signature.end());
      x.WritePrimitive(mw::common::der::Tag::Univ(mw::common::der::kBitString), content);
    };
    if (s.gb) {
      sign(seal);
    } else {
      seal.Sequence(sign);
    }
  });
  return w.Data();
}

Bytes Make(const SealSpec& s, const std::function<Bytes(const Bytes&)>& sign) {
  Bytes info = SealInfo(s);
  return Assemble(s, info, sign(SignedPart(s, info)));
}

}  // namespace mw::testing::sealmaker
