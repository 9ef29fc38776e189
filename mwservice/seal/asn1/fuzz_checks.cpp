// The certificate checks in the fuzz target: the certificate parser's logging does not build
// with the fuzzer's compiler, and the mutation test runs the real checks.

#include "mwservice/seal/asn1/seal_fields.h"
#include "mwservice/seal/asn1/seal_tx.h"

namespace mw::seal {

Status VerifyWithCertificate(ByteView, ByteView, ByteView, const der::Oid&) {
  return Fail("not checked in the fuzz target");
}

Status SealDataTx::VerifyCertBinding(std::string_view) const {
  return Fail("not checked in the fuzz target");
}

Status SealDataTx::VerifySignatureWithIssuerCert(std::string_view) const {
  return Fail("not checked in the fuzz target");
}

}  // namespace mw::seal
