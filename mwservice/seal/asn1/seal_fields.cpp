#include "mwservice/seal/asn1/seal_fields.h"

#include "mwservice/common/base64.h"

namespace mw::seal::asn1 {

Result<std::vector<SealExtension>> ReadExtensions(common::der::Reader list) {
  std::vector<SealExtension> out;
  while (!list.AtEnd()) {
    MW_TRY_ASSIGN(auto&& r, list.Sequence());
    SealExtension e;
    MW_TRY_ASSIGN(auto&& id, r.ReadOid());
    e.Id = id;
    if (r.NextIs(common::der::Tag::Univ(common::der::kBoolean))) {
      MW_TRY_ASSIGN(auto&& c, r.ReadBoolean());
      e.Critical = c;
    }
    MW_TRY_ASSIGN(auto&& v, r.ReadOctetString());
    e.Value = std::move(v);
    MW_TRY(r.ExpectEnd());
    out.push_back(std::move(e));
  }
  return out;
}

void WriteExtension(common::der::Writer& w, const SealExtension& e) {
  w.Sequence([&](common::der::Writer& s) {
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

common::der::Time ToLocal(const common::der::Time& t) { return t.ToLocalZone(); }

std::string Base64(ByteView b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace mw::seal::asn1
