#pragma once
// Distinguished names as the TX seal stores them: one attribute per RDN, kept as raw DER.

#include <string>
#include <vector>

#include "mwservice/common/der/der.h"

namespace mw::seal::asn1 {

struct NameItem {
  common::der::Oid Type;
  common::der::Element Value;  // the value element; points into the bytes the name was read from
};

// Country, common name (left out when empty), then the extra items, each in its own RDN. Texts
// are PrintableString where they allow it, else UTF8String.
struct X509NameSpec {
  std::string Country;
  std::string CommonName;
  std::vector<std::pair<common::der::Oid, std::string>> Extra;
};

Result<common::der::Bytes> ToX509Name(const X509NameSpec& name);

// The RDNs of a name, each a list of items; bytes after the name are refused.
Result<std::vector<std::vector<NameItem>>> GetX509Name(common::der::ByteView raw);

// The RFC 4514 text of a name: last RDN first, "CN=..." for the known short names, else the
// dotted identifier, "=#" and the value's DER in hexadecimal.
std::string NameToString(const std::vector<std::vector<NameItem>>& rdns);

}  // namespace mw::seal::asn1
