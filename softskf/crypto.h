// OpenSSL 3 (EVP) operations of the soft key: key pairs, SM2 and RSA private-key operations,
// the SM2 cipher structure, SM4 blocks, PIN hashing and random bytes.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/ossl.h"

namespace softskf {

using Bytes = std::vector<uint8_t>;

using PKey = base::crypto::PKey;

// The SM2 user id used for every signature and certificate check.
inline constexpr char kSm2Id[] = "1234567812345678";

// An SM2 cipher text: C1 as two 32-byte coordinates, the SM3 check value, the cipher bytes.
struct Sm2Cipher {
  Bytes x, y, hash, cipher;
};

PKey GenerateSm2();
PKey GenerateRsa(unsigned bits);
std::string PrivateKeyToPem(EVP_PKEY* key);
PKey PrivateKeyFromPem(const std::string& pem);
bool IsSm2(EVP_PKEY* key);
bool IsRsa(EVP_PKEY* key);

// SM2 public point as two 32-byte big-endian coordinates.
bool Sm2PublicXY(EVP_PKEY* key, Bytes& x, Bytes& y);
PKey Sm2PublicFromXY(const Bytes& x, const Bytes& y);
// An SM2 private key from its 32-byte scalar; the public point is computed.
PKey Sm2PrivateFromScalar(const Bytes& d);
bool Sm2Scalar(EVP_PKEY* key, Bytes& d);

// Signs a 32-byte digest (the caller has already hashed Z and the message).
bool Sm2SignDigest(EVP_PKEY* key, const Bytes& digest, Bytes& r, Bytes& s);
bool Sm2VerifyDigest(EVP_PKEY* key, const Bytes& digest, const Bytes& r, const Bytes& s);
std::optional<Sm2Cipher> Sm2Encrypt(EVP_PKEY* pub, const Bytes& plain);
std::optional<Bytes> Sm2Decrypt(EVP_PKEY* key, const Sm2Cipher& c);
// GM/T 0009 DER form of a cipher text and back.
Bytes Sm2CipherToDer(const Sm2Cipher& c);
std::optional<Sm2Cipher> Sm2CipherFromDer(const Bytes& der);

bool RsaPublic(EVP_PKEY* key, Bytes& modulus, Bytes& exponent);
PKey RsaPublicFromParts(const Bytes& modulus, const Bytes& exponent);
unsigned RsaBytes(EVP_PKEY* key);
// The parts of an RSA private key, big-endian without leading zeros.
struct RsaParts {
  Bytes n, e, d, p, q, dp, dq, qinv;
};
bool RsaPrivateParts(EVP_PKEY* key, RsaParts& out);
// nullptr when the parts do not make one key.
PKey RsaPrivateFromParts(const RsaParts& parts);
// The public-key operation without padding.
std::optional<Bytes> RsaPublicRaw(EVP_PKEY* pub, const Bytes& in);
// PKCS#1 v1.5 signature over the caller's bytes (a DigestInfo), without hashing.
std::optional<Bytes> RsaSignRaw(EVP_PKEY* key, const Bytes& data);
bool RsaVerifyRaw(EVP_PKEY* pub, const Bytes& data, const Bytes& sig);
// The private-key operation without removing any padding: the whole block.
std::optional<Bytes> RsaDecryptRaw(EVP_PKEY* key, const Bytes& cipher);
// RSAES-PKCS1-v1_5 (random filler) and its inverse.
std::optional<Bytes> RsaEncryptPkcs1(EVP_PKEY* pub, const Bytes& plain);
std::optional<Bytes> RsaDecryptPkcs1(EVP_PKEY* key, const Bytes& cipher);

// SM4 in ECB mode without padding; data must be whole blocks.
std::optional<Bytes> Sm4Ecb(const Bytes& key, const Bytes& data, bool encrypt);
// SM4 in CBC mode without padding; `chain` is the IV and becomes the last cipher block, so
// that a long input may be fed in pieces.
std::optional<Bytes> Sm4Cbc(const Bytes& key, Bytes& chain, const Bytes& data, bool encrypt);

// Z = SM3(ENTL ‖ ID ‖ a ‖ b ‖ xG ‖ yG ‖ x ‖ y) of GM/T 0003 for a 32-byte point.
std::optional<Bytes> Sm2Z(const Bytes& id, const Bytes& x, const Bytes& y);

// One side of the SM2 key exchange: its static scalar, its ephemeral scalar and that point's x.
struct Sm2ExchangeSide {
  Bytes d, r, rx;
};
// The key of the SM2 key exchange (GM/T 0003.3), the same on both sides: the peer's static
// and ephemeral points, Z of the sponsor and of the responder, the key length in bytes.
// nullopt when a peer point is not on the curve.
std::optional<Bytes> Sm2ExchangeKey(const Sm2ExchangeSide& own, const Bytes& peerX,
                                    const Bytes& peerY, const Bytes& peerRx, const Bytes& peerRy,
                                    const Bytes& zSponsor, const Bytes& zResponder, size_t keyLen);

std::optional<Bytes> FromBase64(const std::string& text);
Bytes RandomBytes(size_t n);
Bytes PinHash(const std::string& pin, const Bytes& salt);
bool ConstantTimeEqual(const Bytes& a, const Bytes& b);

// Big-endian value right-aligned in a field of `size` bytes (longer values keep their tail).
void PutField(uint8_t* field, size_t size, const Bytes& value);
Bytes StripLeadingZeros(const uint8_t* p, size_t n);

std::string Hex(const Bytes& b);
Bytes FromHex(const std::string& s);

}  // namespace softskf
