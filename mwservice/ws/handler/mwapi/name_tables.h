#pragma once
// Algorithm and padding names as pages write them, turned into the key middleware's numbers.
#include <cstdint>
#include <string_view>

#include "mwservice/common/alg.h"
#include "mwservice/common/error.h"
#include "mwservice/middleware/soft_crypto.h"

namespace mw::ws::handler::mwapi {

// Any letter case; the empty name is SM4 in ECB mode. Unknown: "不支持的算法：" and the name
// in capitals.
Result<uint32_t> getSymAlg(std::string_view name);
// As getSymAlg, but the empty name gives the caller's default.
Result<uint32_t> getSymAlgWithDefault(std::string_view name, uint32_t def);
// Only the empty name, "SM4_ECB" and "SM4_CBC".
Result<uint32_t> getEpsSymAlg(std::string_view name);
// "SM3" 1, "SHA1" 2, "SHA256" 3, "MD5" 4; the empty name is unknown too.
Result<common::DigestAlg> getDigestAlg(std::string_view name);
// "SM3_SM2" 1, "SHA1_RSA" 2, "SHA256_RSA" 3.
Result<common::SignAlg> getSignAlg(std::string_view name);
// The IV from Base64 (may be empty) and the padding by its exact name: "" or "no" none,
// "pkcs5" PKCS#5.
Result<middleware::CipherParam> getCipherParam(std::string_view iv, std::string_view padding);

}  // namespace mw::ws::handler::mwapi
