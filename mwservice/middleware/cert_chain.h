#pragma once
// Certificates checked on this machine: the validity period, then trusted chains configured as
// lists of base64 DER certificates, root first and the issuer of user certificates last. Names
// are not matched; the chain certificates' periods and revocation are not consulted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/middleware/certificate.h"

namespace mw::middleware {

using CertChains = std::vector<std::vector<std::string>>;

// Whether issuer signed cert: the issuer is a CA (basic constraints with cA set; a version-3
// certificate without them is not one), may sign certificates where it carries a key usage,
// and its key verifies cert's signature (SM2 with the default user id, or RSA PKCS #1 v1.5
// with SHA-1 or SHA-256).
Status CheckSignedBy(const Certificate& cert, const Certificate& issuer);

// The period at time (unix seconds; either bound passes), then, when chains are given, the
// first chain that leads from the certificate to a self-signed root accepts it; else
// "用户的证书不是有效CA签发的证书".
Status VerifyCertWithChains(std::string_view certB64, int64_t time, const CertChains& chains);

}  // namespace mw::middleware
