#pragma once
// Encryption with certificates and with symmetric keys the page holds.
//
// EncryptB64 and DecryptB64 work on the kept encryption certificate, KLCertEncryptB64 and
// KLCertDecryptB64 on the certificate of the given serial: the public key encrypts in
// software (SM2: the DER cipher text; RSA: PKCS#1 v1.5), the private key decrypts on the key.
//
// GenerateFileKeyB64 makes an 8-byte key for EncryptFile and DecryptFile (DES ECB, PKCS#5).
// SymCipherGenIVB64 and SymCipherGenKeyB64 make an IV or a key sized for a cipher code, and
// SymCipherFile ciphers a file with a code, a key and an IV. The 16-byte keys made for the
// triple-DES codes are taken as two-key triple DES (K1 K2 K1). Symmetric work runs in
// software; the keys never reach a key device.
//
// The file methods open the input first, then check key and IV, and only then create or
// empty the output: a refused call leaves an existing output as it was, and an output that
// is the input's own file is refused before it is touched.
#include <cstdint>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

struct b64dataRequest {
  std::string b64data;
  MW_JSON(b64dataRequest, MW_F(b64data))
  MW_REQUIRED(b64dataRequest, MW_R(b64data))
};

struct b64encryptedResponse : Response {
  std::string b64encrypted;
  MW_JSON_EXTENDS(b64encryptedResponse, Response, MW_F(b64encrypted))
};

struct b64decryptedResponse : Response {
  std::string b64decrypted;
  MW_JSON_EXTENDS(b64decryptedResponse, Response, MW_F(b64decrypted))
};

struct klCertEncryptRequest {
  std::string certSN;
  std::string plainDataB64;
  MW_JSON(klCertEncryptRequest, MW_F(certSN), MW_F(plainDataB64))
  MW_REQUIRED(klCertEncryptRequest, MW_R(certSN), MW_R(plainDataB64))
};

struct klCertEncryptResponse : Response {
  std::string cipherDataB64;
  MW_JSON_EXTENDS(klCertEncryptResponse, Response, MW_F(cipherDataB64))
};

struct klCertDecryptRequest {
  std::string certSN;
  std::string cipherDataB64;
  MW_JSON(klCertDecryptRequest, MW_F(certSN), MW_F(cipherDataB64))
  MW_REQUIRED(klCertDecryptRequest, MW_R(certSN), MW_R(cipherDataB64))
};

struct klCertDecryptResponse : Response {
  std::string plainDataB64;
  MW_JSON_EXTENDS(klCertDecryptResponse, Response, MW_F(plainDataB64))
};

struct fileKeyResponse : Response {
  std::string b64key;
  MW_JSON_EXTENDS(fileKeyResponse, Response, MW_F(b64key))
};

struct fileCipherRequest {
  common::Secret key;  // base64
  std::string src;
  std::string dst;
  MW_JSON(fileCipherRequest, MW_F(key), MW_F(src), MW_F(dst))
  MW_REQUIRED(fileCipherRequest, MW_R(key), MW_R(src), MW_R(dst))
};

struct symAlgRequest {
  int64_t alg = 0;
  MW_JSON(symAlgRequest, MW_F(alg))
};

struct symIvResponse : Response {
  std::string b64IV;
  MW_JSON_EXTENDS(symIvResponse, Response, MW_F(b64IV))
};

struct symKeyResponse : Response {
  std::string b64Key;
  MW_JSON_EXTENDS(symKeyResponse, Response, MW_F(b64Key))
};

struct symCipherFileRequest {
  int64_t alg = 0;
  int64_t isEncrypt = 0;  // 1 encrypts, anything else decrypts
  common::Secret keyB64;
  std::string ivB64;  // empty: no IV
  std::string srcFilePathB64;
  std::string outFilePathB64;
  int64_t isShowProgress = 0;  // accepted, not used
  int64_t isOverwrite = 0;     // 1: an existing output is replaced
  MW_JSON(symCipherFileRequest, MW_F(alg), MW_F(isEncrypt), MW_F(keyB64), MW_F(ivB64),
          MW_F(srcFilePathB64), MW_F(outFilePathB64), MW_F(isShowProgress), MW_F(isOverwrite))
  MW_REQUIRED(symCipherFileRequest, MW_R(srcFilePathB64), MW_R(outFilePathB64), MW_R(keyB64))
};

// A cipher code of SymCipherGenIVB64, SymCipherGenKeyB64 and SymCipherFile: the software
// cipher's identifier, its padding and the sizes the generators make. Codes 0-11 and 15-17;
// any other is "unknown algorithm <code>".
struct CipherCode {
  uint32_t algId = 0;
  uint32_t padding = 0;
  size_t ivLen = 0;
  size_t keyLen = 0;
  bool tripleDes = false;
};
Result<CipherCode> getEncryptAlg(int64_t code);

std::string EncryptB64(RequestContext& ctx);
std::string DecryptB64(RequestContext& ctx);
std::string KLCertEncryptB64(RequestContext& ctx);
std::string KLCertDecryptB64(RequestContext& ctx);
std::string GenerateFileKeyB64(RequestContext& ctx);
std::string EncryptFile(RequestContext& ctx);
std::string DecryptFile(RequestContext& ctx);
std::string SymCipherGenIVB64(RequestContext& ctx);
std::string SymCipherGenKeyB64(RequestContext& ctx);
std::string SymCipherFile(RequestContext& ctx);

}  // namespace mw::ws::handler::p11
