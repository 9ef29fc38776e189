#pragma once
// The service's values for the key records of GM/T 0016 and their byte forms: SM2 public
// and private keys, the RSA public key, SM2 cipher texts in their three external forms
// ("skf", "asn1", "gm") and the enveloped key pair.
//
// All integers of the byte forms are little-endian; big numbers are big-endian byte strings.
// A fixed field holds its value at its end with zero bytes in front; a longer value gives
// its first bytes (the field rule).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/middleware/skf/skf_api.h"

namespace mw::middleware::skf {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr size_t kEccFieldLen = 64;
inline constexpr size_t kEccCipherHeaderLen = 164;  // X, Y, hash, cipher length
inline constexpr size_t kGmCipherHeaderLen = 97;    // 0x04, X, Y, hash
inline constexpr size_t kEnvelopedKeyHeaderLen = 208;

// An SM2 public key. Coordinates may be 32-byte values, the library's 64-byte fields or the
// shortest big-endian form: every byte form accepts all three.
struct EccPublicKey {
  uint32_t BitLen = 0;
  Bytes XCoordinate;
  Bytes YCoordinate;

  // The ECCPUBLICKEYBLOB bytes: always 132.
  Bytes GetBytes() const;
  // The uncompressed point 0x04, X, Y with 32-byte coordinates: always 65 bytes.
  Bytes GetGMBytes() const;
  ECCPUBLICKEYBLOB ToECCPUBLICKEYBLOB() const;

  bool operator==(const EccPublicKey&) const = default;
};

// Reads an ECCPUBLICKEYBLOB as a 256-bit key: X and Y are the last 32 bytes of their fields.
Result<EccPublicKey> ParseEccPublicKey(ByteView data);
// The same from a record the library filled.
EccPublicKey EccPublicKeyFromBlob(const ECCPUBLICKEYBLOB& blob);

// An RSA public key as the library's record holds it (256-byte modulus, 4-byte exponent).
struct RsaPublicKey {
  uint32_t AlgID = 0;
  uint32_t BitLen = 0;
  Bytes Modulus;
  Bytes PublicExponent;

  // AlgID, BitLen, then modulus and exponent at their own lengths.
  Bytes GetBytes() const;
  // Fails when the modulus needs more than 256 bytes or the exponent more than 4.
  Result<RSAPUBLICKEYBLOB> ToRSAPUBLICKEYBLOB() const;

  struct Numbers {
    Bytes Modulus;      // big-endian, no leading zeros
    uint32_t Exponent;  // low 32 bits of the exponent
  };
  Numbers ToRsaPublicKey() const;

  bool operator==(const RsaPublicKey&) const = default;
};

RsaPublicKey RsaPublicKeyFromBlob(const RSAPUBLICKEYBLOB& blob);

// An SM2 private key; callers set BitLen to 8 times the key's length in bytes.
struct EccPrivateKey {
  uint32_t BitLen = 0;
  Bytes PrivateKey;

  // Fails for an empty key or one longer than the 64-byte field.
  Result<ECCPRIVATEKEYBLOB> ToECCPRIVATEKEYBLOB() const;
};

// An SM2 signature record from two non-negative big integers (big-endian bytes).
// Fails when a value needs more than 64 bytes.
Result<ECCSIGNATUREBLOB> CreateECCSIGNATUREBLOB(ByteView r, ByteView s);

// An SM2 cipher text. X and Y are always 64-byte fields.
struct EccCipherText {
  Bytes XCoordinate;
  Bytes YCoordinate;
  Bytes Hash;
  uint32_t CipherLen = 0;
  Bytes Cipher;

  // "asn1" (GM/T 0009 DER), "skf" (the SM2 cipher blob) or "gm" (0x04, X, Y, hash,
  // cipher). The two fixed layouts hold a 32-byte hash only: another length is an error.
  Result<Bytes> GetBytes(std::string_view format) const;

  bool operator==(const EccCipherText&) const = default;
};

// Recognises the form by the first byte: 0x30 DER, 0x04 "gm", anything else "skf".
Result<EccCipherText> ParseEccCipherText(ByteView data);

// An SM2 key pair wrapped for import.
struct EnvelopedKey {
  uint32_t Version = 0;
  uint32_t SymmAlgID = 0;
  uint32_t Bits = 0;
  Bytes EncryptedPriKey;  // 64 bytes
  EccPublicKey PubKey;
  EccCipherText ECCCipherBlob;

  // The enveloped-key blob with the cipher text in the "skf" form.
  Result<Bytes> GetBytes() const;
};

Result<EnvelopedKey> ParseEnvelopedKey(ByteView data);

}  // namespace mw::middleware::skf
