#pragma once
// The records in which certificate authorities deliver an RSA encryption key pair, the names of
// the SKF symmetric algorithms used there, and the removal of PKCS#1 v1.5 encryption padding
// from a raw RSA decryption.

#include <string>
#include <string_view>

#include "mwservice/common/alg.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/certificate.h"

namespace mw::middleware {

struct EncryptKey {
  common::SymAlg SymAlg = 0;  // SKF id
  Bytes WrappedKey;           // the wrapped symmetric key
  Bytes EncryptedPrivateKey;
};

struct RsaEncryptKeyPair {
  int64_t Format = 0;  // 0: key and data given apart; 1: both in EncryptedData
  std::string SymAlg;
  std::string WrappedKey;     // base64, format 0
  std::string EncryptedData;  // base64
  int64_t BitLength = 0;      // wrapped key length in format 1; 0 means 2048
  MW_JSON(RsaEncryptKeyPair, MW_FK("format", Format), MW_FK("symAlg", SymAlg),
          MW_FK("wrappedKey", WrappedKey), MW_FK("encryptedData", EncryptedData),
          MW_FK("bitLength", BitLength))

  Result<EncryptKey> GetEncryptKey() const;
};

// An RSA private key protected by SM1 or SM4.
struct RsaEncPriKey {
  std::string EncPrikey;  // base64
  std::string EncSymkey;  // base64
  std::string SymAlg;     // object identifier of the symmetric algorithm
  MW_JSON(RsaEncPriKey, MW_FK("encPrikey", EncPrikey), MW_FK("encSymkey", EncSymkey),
          MW_FK("symAlg", SymAlg))
};

// SM4 ("1.2.156.10197.1.104") gives SM4-ECB, SM1 ("1.2.156.10197.1.102") SM1-ECB.
Result<EncryptKey> ParseRsaEncPriKeyZavro(std::string_view json);

// The SKF id of a symmetric algorithm name in any letter case; the empty name is SM4-ECB.
Result<common::SymAlg> getSymAlgSkf(std::string_view name);

// The message inside a PKCS#1 v1.5 encryption block (00 02, at least eight non-zero padding
// bytes, 00); any other input comes back unchanged, since some keys remove the padding
// themselves.
Bytes GetDecryptPkcs1v15(ByteView block);

}  // namespace mw::middleware
