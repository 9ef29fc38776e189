#pragma once
// SM2 keys that the page holds itself: a key pair made in software, and signing, verifying,
// encrypting and decrypting on a USB key with keys passed in from outside.
#include <cstdint>
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct extGenKeyPairRequest {
  std::string alg;  // empty or "sm2"
  int64_t bitLen = 0;
  MW_JSON(extGenKeyPairRequest, MW_F(alg), MW_F(bitLen))
};

struct extKeyPair {
  std::string priKey;  // Base64 of the 32-byte scalar
  std::string pubKey;  // Base64 of the 132-byte SKF public-key record
  MW_JSON(extKeyPair, MW_F(priKey), MW_F(pubKey))
};

struct extGenKeyPairResponse : Response {
  extKeyPair data;
  MW_JSON_EXTENDS(extGenKeyPairResponse, Response, MW_F(data))
};

struct extSignRequest {
  std::string deviceId;
  common::Secret priKey;
  std::string pubKey;
  std::string data;
  std::string dataFormat;
  std::string charset;
  MW_JSON(extSignRequest, MW_F(deviceId), MW_F(priKey), MW_F(pubKey), MW_F(data), MW_F(dataFormat),
          MW_F(charset))
};

struct extVerifyRequest {
  std::string deviceId;
  std::string pubKey;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string signature;  // Base64 DER
  MW_JSON(extVerifyRequest, MW_F(deviceId), MW_F(pubKey), MW_F(data), MW_F(dataFormat),
          MW_F(charset), MW_F(signature))
  MW_REQUIRED(extVerifyRequest, MW_R(pubKey), MW_R(data), MW_R(signature))
};

struct extEncryptRequest {
  std::string deviceId;
  std::string pubKey;
  std::string data;
  std::string dataFormat;
  std::string charset;
  MW_JSON(extEncryptRequest, MW_F(deviceId), MW_F(pubKey), MW_F(data), MW_F(dataFormat),
          MW_F(charset))
  MW_REQUIRED(extEncryptRequest, MW_R(data), MW_R(pubKey))
};

struct extDecryptRequest {
  std::string deviceId;
  common::Secret priKey;
  std::string encryptData;  // Base64 of an SM2 cipher in any form
  std::string dataFormat;
  std::string charset;
  MW_JSON(extDecryptRequest, MW_F(deviceId), MW_F(priKey), MW_F(encryptData), MW_F(dataFormat),
          MW_F(charset))
};

struct signatureResponse : Response {
  std::string signature;
  MW_JSON_EXTENDS(signatureResponse, Response, MW_F(signature))
};

std::string ExtGenKeyPair(RequestContext& ctx);
std::string ExtSign(RequestContext& ctx);
std::string ExtVerify(RequestContext& ctx);
std::string ExtEncrypt(RequestContext& ctx);
std::string ExtDecrypt(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
