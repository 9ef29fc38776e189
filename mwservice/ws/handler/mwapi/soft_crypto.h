#pragma once
// Cryptography in the service itself with keys the page supplies: symmetric ciphers over data
// and files, digests of files and in steps, HMAC, data-format conversion, and random bytes
// from a key device.
#include <cstdint>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct encryptSoftRequest {
  common::Secret key;  // Base64
  std::string alg;     // empty: SM4 (ECB)
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string iv;  // Base64
  std::string padding;
  MW_JSON(encryptSoftRequest, MW_F(key), MW_F(alg), MW_F(data), MW_F(dataFormat), MW_F(charset),
          MW_F(iv), MW_F(padding))
  MW_REQUIRED(encryptSoftRequest, MW_R(data), MW_R(key))
};

struct decryptSoftRequest {
  common::Secret key;
  std::string alg;
  std::string encryptData;  // Base64
  std::string dataFormat;
  std::string charset;
  std::string iv;
  std::string padding;
  MW_JSON(decryptSoftRequest, MW_F(key), MW_F(alg), MW_F(encryptData), MW_F(dataFormat),
          MW_F(charset), MW_F(iv), MW_F(padding))
  MW_REQUIRED(decryptSoftRequest, MW_R(key), MW_R(encryptData))
};

struct softFileRequest {
  common::Secret key;
  std::string alg;
  std::string file;         // plain side
  std::string encryptFile;  // encrypted side
  std::string iv;
  std::string padding;
  bool enableProgress = false;
  MW_JSON(softFileRequest, MW_F(key), MW_F(alg), MW_F(file), MW_F(encryptFile), MW_F(iv),
          MW_F(padding), MW_F(enableProgress))
};

struct digestFileRequest {
  std::string alg;  // empty: "SM3"
  std::string file;
  bool enableProgress = false;
  MW_JSON(digestFileRequest, MW_F(alg), MW_F(file), MW_F(enableProgress))
  MW_REQUIRED(digestFileRequest, MW_R(file))
};

struct digestStepRequest {
  std::string step;  // "init", "update", anything else ends
  std::string alg;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string digestId;
  MW_JSON(digestStepRequest, MW_F(step), MW_F(alg), MW_F(data), MW_F(dataFormat), MW_F(charset),
          MW_F(digestId))
  MW_REQUIRED(digestStepRequest, MW_R(step))
};

struct hmacRequest {
  std::string alg;
  common::Secret key;  // Base64, any length
  std::string data;
  std::string dataFormat;
  std::string charset;
  MW_JSON(hmacRequest, MW_F(alg), MW_F(key), MW_F(data), MW_F(dataFormat), MW_F(charset))
  MW_REQUIRED(hmacRequest, MW_R(key), MW_R(data))
};

struct hmacFileRequest {
  std::string alg;
  common::Secret key;
  std::string file;
  bool enableProgress = false;
  MW_JSON(hmacFileRequest, MW_F(alg), MW_F(key), MW_F(file), MW_F(enableProgress))
  MW_REQUIRED(hmacFileRequest, MW_R(key), MW_R(file))
};

struct encodeDataRequest {
  std::string data;
  std::string fromDataFormat;
  std::string fromCharset;
  std::string toDataFormat;
  std::string toCharset;
  MW_JSON(encodeDataRequest, MW_F(data), MW_F(fromDataFormat), MW_F(fromCharset),
          MW_F(toDataFormat), MW_F(toCharset))
  MW_REQUIRED(encodeDataRequest, MW_R(data))
};

struct getRandomRequest {
  std::string deviceId;
  uint32_t randomLength = 32;
  MW_JSON(getRandomRequest, MW_F(deviceId), MW_F(randomLength))
};

struct digestStepResponse : Response {
  std::string digestId;
  std::string digest;
  MW_JSON_EXTENDS(digestStepResponse, Response, MW_F(digestId), MW_F(digest))
};

struct hmacResponse : Response {
  std::string hmac;
  MW_JSON_EXTENDS(hmacResponse, Response, MW_F(hmac))
};

struct randomResponse : Response {
  std::string random;
  MW_JSON_EXTENDS(randomResponse, Response, MW_F(random))
};

// The largest randomLength a page may ask for.
inline constexpr uint32_t kMaxRandomLength = 1u << 20;

// Streams `input` through the software cipher into `output` (openOutputFile), with the
// reporter when asked: the path written. A temporary output is removed when the call fails.
Result<std::string> SoftCryptFile(const RequestContext& ctx, bool encrypt, uint32_t alg,
                                  middleware::ByteView key, const middleware::CipherParam& param,
                                  const std::string& input, const std::string& output,
                                  bool enableProgress);

std::string EncryptSoft(RequestContext& ctx);
std::string DecryptSoft(RequestContext& ctx);
std::string EncryptSoftFile(RequestContext& ctx);
std::string DecryptSoftFile(RequestContext& ctx);
std::string DigestFile(RequestContext& ctx);
std::string DigestStep(RequestContext& ctx);
std::string HMac(RequestContext& ctx);
std::string HMacFile(RequestContext& ctx);
std::string EncodeData(RequestContext& ctx);
std::string GetRandom(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
