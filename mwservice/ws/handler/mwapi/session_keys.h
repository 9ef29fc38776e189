#pragma once
// Session keys inside a USB key, held by pages through a keyId: made on the key, set from
// bytes the page gives, imported wrapped for the key's own certificate, exported wrapped for
// other certificates; encryption and decryption of data in one call, of files, and in steps;
// and CloseKey, which ends a key.
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct genKeyRequest {
  std::string alg;  // empty: SM4 (ECB)
  std::string sn;
  MW_JSON(genKeyRequest, MW_F(alg), MW_F(sn))
};

struct setSymmKeyRequest {
  std::string sn;
  std::string alg;     // empty: SM4_CBC
  common::Secret key;  // Base64 of the plain key
  MW_JSON(setSymmKeyRequest, MW_F(sn), MW_F(alg), MW_F(key))
  MW_REQUIRED(setSymmKeyRequest, MW_R(key))
};

struct importWrapperKeyRequest {
  std::string sn;
  std::string alg;
  std::string wrapperKey;  // Base64
  std::string certAlg;     // "rsa", else an SM2 cipher in any form
  MW_JSON(importWrapperKeyRequest, MW_F(sn), MW_F(alg), MW_F(wrapperKey), MW_F(certAlg))
  MW_REQUIRED(importWrapperKeyRequest, MW_R(wrapperKey))
};

struct genAndWrapperKeyRequest {
  std::string alg;
  std::string sn;
  std::vector<std::string> certs;  // Base64 DER
  bool onlyGmSkf = false;          // one device call that makes and wraps the key
  MW_JSON(genAndWrapperKeyRequest, MW_F(alg), MW_F(sn), MW_F(certs), MW_F(onlyGmSkf))
};

struct wrapperKeyRequest {
  std::string keyId;
  std::string format;  // SM2 wrapping: "" or "skf", "asn1"
  std::vector<std::string> certs;
  MW_JSON(wrapperKeyRequest, MW_F(keyId), MW_F(format), MW_F(certs))
};

struct encryptRequest {
  std::string keyId;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string iv;  // Base64
  std::string padding;
  MW_JSON(encryptRequest, MW_F(keyId), MW_F(data), MW_F(dataFormat), MW_F(charset), MW_F(iv),
          MW_F(padding))
  MW_REQUIRED(encryptRequest, MW_R(keyId), MW_R(data))
};

struct decryptRequest {
  std::string keyId;
  std::string encryptData;  // Base64
  std::string dataFormat;
  std::string charset;
  std::string iv;
  std::string padding;
  MW_JSON(decryptRequest, MW_F(keyId), MW_F(encryptData), MW_F(dataFormat), MW_F(charset), MW_F(iv),
          MW_F(padding))
  MW_REQUIRED(decryptRequest, MW_R(keyId), MW_R(encryptData))
};

struct encryptFileRequest {
  std::string keyId;
  std::string file;
  std::string encryptFile;
  std::string iv;
  std::string padding;
  bool enableProgress = false;
  MW_JSON(encryptFileRequest, MW_F(keyId), MW_F(file), MW_F(encryptFile), MW_F(iv), MW_F(padding),
          MW_F(enableProgress))
};

struct encryptStepRequest {
  std::string step;  // "init", "update" or "final"
  std::string keyId;
  std::string data;
  std::string dataFormat;
  std::string charset;
  std::string iv;
  std::string padding;
  MW_JSON(encryptStepRequest, MW_F(step), MW_F(keyId), MW_F(data), MW_F(dataFormat), MW_F(charset),
          MW_F(iv), MW_F(padding))
};

struct decryptStepRequest {
  std::string step;
  std::string keyId;
  std::string encryptData;
  std::string dataFormat;
  std::string charset;
  std::string iv;
  std::string padding;
  MW_JSON(decryptStepRequest, MW_F(step), MW_F(keyId), MW_F(encryptData), MW_F(dataFormat),
          MW_F(charset), MW_F(iv), MW_F(padding))
};

struct closeKeyRequest {
  std::string keyId;
  MW_JSON(closeKeyRequest, MW_F(keyId))
  MW_REQUIRED(closeKeyRequest, MW_R(keyId))
};

struct keyIdResponse : Response {
  std::string keyId;
  MW_JSON_EXTENDS(keyIdResponse, Response, MW_F(keyId))
};

struct wrappedKeys {
  std::string keyId;
  std::vector<std::string> wrapperKeys;
  MW_JSON(wrappedKeys, MW_F(keyId), MW_F(wrapperKeys))
};

struct genAndWrapperKeyResponse : Response {
  wrappedKeys keys;
  MW_JSON_EXTENDS(genAndWrapperKeyResponse, Response, MW_F(keys))
};

struct wrapperKeyResponse : Response {
  std::vector<std::string> wrapperKeys;
  MW_JSON_EXTENDS(wrapperKeyResponse, Response, MW_F(wrapperKeys))
};

struct encryptResponse : Response {
  std::string encryptData;
  MW_JSON_EXTENDS(encryptResponse, Response, MW_F(encryptData))
};

struct decryptResponse : Response {
  std::string data;
  MW_JSON_EXTENDS(decryptResponse, Response, MW_F(data))
};

struct encryptFileResponse : Response {
  std::string encryptFile;
  MW_JSON_EXTENDS(encryptFileResponse, Response, MW_F(encryptFile))
};

struct decryptFileResponse : Response {
  std::string file;
  MW_JSON_EXTENDS(decryptFileResponse, Response, MW_F(file))
};

std::string GenAndWrapperKey(RequestContext& ctx);
std::string GenKey(RequestContext& ctx);
std::string WrapperKey(RequestContext& ctx);
std::string ImportWrapperKey(RequestContext& ctx);
std::string SetSymmKey(RequestContext& ctx);
std::string Encrypt(RequestContext& ctx);
std::string Decrypt(RequestContext& ctx);
std::string EncryptFile(RequestContext& ctx);
std::string DecryptFile(RequestContext& ctx);
std::string CloseKey(RequestContext& ctx);
std::string EncryptStep(RequestContext& ctx);
std::string DecryptStep(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
