#include "mwservice/seal/asn1/x509_name.h"

#include <utility>

#include "mwservice/seal/asn1/printer.h"

namespace mw::seal::asn1 {
namespace {

const char* ShortName(const common::der::Oid& o) {
  static const std::pair<const char*, const char*> names[] = {
      {"2.5.4.6", "C"},      {"2.5.4.3", "CN"},          {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},    {"2.5.4.7", "L"},           {"2.5.4.8", "ST"},
      {"2.5.4.9", "STREET"}, {"2.5.4.17", "POSTALCODE"}, {"2.5.4.5", "SERIALNUMBER"},
  };
  std::string text = o.ToText();
  for (const auto& [dotted, name] : names)
    if (text == dotted) return name;
  return nullptr;
}

// RFC 4514 escaping of an attribute value.
std::string Escape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' ||
                   c == ';' || (i == 0 && (c == '#' || c == ' ')) ||
                   (i + 1 == v.size() && c == ' ');
    if (special) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Result<common::der::Bytes> ToX509Name(const X509NameSpec& name) {
  auto rdn = [](common::der::Writer& w, const common::der::Oid& type, const std::string& value) {
    w.SetOf([&](common::der::Writer& set) {
      set.Sequence([&](common::der::Writer& atv) {
        atv.WriteOid(type);
        atv.WriteText(value);
      });
    });
  };
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& seq) {
    rdn(seq, common::der::Oid::Literal("2.5.4.6"), name.Country);
    if (!name.CommonName.empty()) rdn(seq, common::der::Oid::Literal("2.5.4.3"), name.CommonName);
    for (const auto& [type, value] : name.Extra) rdn(seq, type, value);
  });
  return std::move(w).Finish();
}

Result<std::vector<std::vector<NameItem>>> GetX509Name(common::der::ByteView raw) {
  common::der::Reader top(raw);
  MW_TRY_ASSIGN(auto&& seq, top.Sequence());
  if (!top.AtEnd()) return Fail("x509: trailing data after X.509 subject");
  std::vector<std::vector<NameItem>> out;
  while (!seq.AtEnd()) {
    MW_TRY_ASSIGN(auto&& set, seq.Set());
    std::vector<NameItem> items;
    while (!set.AtEnd()) {
      MW_TRY_ASSIGN(auto&& atv, set.Sequence());
      NameItem item;
      MW_TRY_ASSIGN(auto&& type, atv.ReadOid());
      item.Type = type;
      MW_TRY_ASSIGN(auto&& value, atv.Next());
      item.Value = value;
      MW_TRY(atv.ExpectEnd());
      items.push_back(std::move(item));
    }
    out.push_back(std::move(items));
  }
  return out;
}

std::string NameToString(const std::vector<std::vector<NameItem>>& rdns) {
  std::string out;
  for (size_t i = rdns.size(); i-- > 0;) {
    if (!out.empty()) out += ',';
    bool first = true;
    for (const NameItem& item : rdns[i]) {
      if (!first) out += '+';
      first = false;
      const char* name = ShortName(item.Type);
      std::optional<std::string> text;
      if (name && item.Value.tag.cls == common::der::TagClass::Universal &&
          common::der::IsTextType(item.Value.tag.number)) {
        auto t =
            common::der::DecodeText(item.Value.tag.number, item.Value.content, item.Value.offset);
        if (t) text = std::move(*t);
      }
      if (text) {
        out += name;
        out += '=';
        out += Escape(*text);
      } else {
        out += item.Type.ToText();
        out += "=#";
        out += HexLower(item.Value.raw);
      }
    }
  }
  return out;
}

}  // namespace mw::seal::asn1
