#include "mwservice/seal/asn1/seal_fields.h"

#include "mwservice/common/base64.h"

namespace mw::seal {

Result<std::vector<SealExtension>> ReadExtensions(der::Reader list) {
  std::vector<SealExtension> out;
  while (!list.AtEnd()) {
    auto r = list.Sequence();
    if (!r) return tl::unexpected(r.error());
    SealExtension e;
    auto id = r->ReadOid();
    if (!id) return tl::unexpected(id.error());
    e.Id = *id;
    if (r->NextIs(der::Tag::Univ(der::kBoolean))) {
      auto c = r->ReadBoolean();
      if (!c) return tl::unexpected(c.error());
      e.Critical = *c;
    }
    auto v = r->ReadOctetString();
    if (!v) return tl::unexpected(v.error());
    e.Value = std::move(*v);
    if (auto end = r->ExpectEnd(); !end) return tl::unexpected(end.error());
    out.push_back(std::move(e));
  }
  return out;
}

void WriteExtension(der::Writer& w, const SealExtension& e) {
  w.Sequence([&](der::Writer& s) {
    s.WriteOid(e.Id);
    if (e.Critical) s.WriteBoolean(true);
    s.WriteOctetString(e.Value);
  });
}

void PrintExtensions(ObjectPrinter& p, const ExtensionLabels& labels,
                     const std::vector<SealExtension>& list) {
  p.ObjectBegin(labels.list);
  for (const auto& e : list) {
    p.ObjectBegin(labels.entry);
    p.Value(labels.id, e.Id.ToText());
    p.ValueBool("Critical", e.Critical);
    p.ValueBytes(labels.value, e.Value);
    p.ObjectEnd(false);
  }
  p.ObjectEnd(true);
}

der::Time ToLocal(const der::Time& t) { return t.ToLocalZone(); }

std::string Base64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace mw::seal
