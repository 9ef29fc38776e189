#pragma once
// Pieces that several seal formats share: their reading, printing and the check of a maker's
// signature. Used inside the module only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/der/der.h"
#include "mwservice/common/error.h"
#include "mwservice/seal/asn1/printer.h"

namespace mw::seal::asn1 {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// An extension entry: SEQUENCE { id, critical BOOLEAN DEFAULT FALSE, value OCTET STRING }.
struct SealExtension {
  common::der::Oid Id;
  bool Critical = false;
  Bytes Value;
};

// A failed read of a seal names the format and the field: "GM seal Property: der: ...".
template <class T>
Result<T> In(std::string_view where, Result<T> r) {
  if (!r) r.error().message = std::string(where) + ": " + r.error().message;
  return r;
}

// The entries of a SEQUENCE OF extension read from `list`.
Result<std::vector<SealExtension>> ReadExtensions(common::der::Reader list);
void WriteExtension(common::der::Writer& w, const SealExtension& e);

// The list as an object `list` (closed as the last of its parent), one object `entry` per
// extension with its identifier, critical flag and value under the format's labels.
struct ExtensionLabels {
  const char* list;
  const char* entry;
  const char* id;
  const char* value;
};
void PrintExtensions(ObjectPrinter& p, const ExtensionLabels& labels,
                     const std::vector<SealExtension>& list);

// The instant of a stored time, as clock time in the local zone.
common::der::Time ToLocal(const common::der::Time& t);

// The check of a maker's signature over `signedBytes` with the certificate's DER: SM2 with SM3
// and the default id "1234567812345678", or RSA with SHA-1 or SHA-256 by `alg`.
Status VerifyWithCertificate(ByteView certDer, ByteView signedBytes, ByteView signature,
                             const common::der::Oid& alg);

std::string Base64(ByteView b);
inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace mw::seal::asn1
