#pragma once
// The attributes that one CA's servers expect in an RSA certificate request: the challenge
// password, and the request's public key once more in a record of the CA's own.
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/middleware/key_content.h"

namespace mw::ws::handler::mwapi::ca {

// Each attribute as the DER SEQUENCE of its type and its value (no SET around the value, as
// those servers read it). Only an RSA key: else "错误的公钥类型". The challenge password is
// the one those servers check, a setting of the mw service.
Result<std::vector<middleware::Bytes>> CreateCfcaRsaAttributes(
    const middleware::KeyPairPublicKey& key, const std::string& challengePassword);

}  // namespace mw::ws::handler::mwapi::ca
