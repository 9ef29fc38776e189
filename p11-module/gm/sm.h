#pragma once
// SM2, SM3 and SM4 for the module, over OpenSSL's own (EVP): nothing is registered with the
// library and no default of the host process changes. MD2, which no OpenSSL provider has,
// comes from nettle.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/crypto/ossl.h"

namespace p11::gm {

using Bytes = std::vector<uint8_t>;
using Bytes32 = std::array<uint8_t, 32>;

using Sm2Key = base::crypto::PKey;

// The distinguishing id every signature here uses.
inline constexpr std::string_view kDefaultId = "1234567812345678";

Bytes32 Sm3(std::span<const uint8_t> data);

// SM3 fed in pieces (the digest of a running signature belongs to its session).
class Sm3Context {
 public:
  Sm3Context();
  ~Sm3Context();
  Sm3Context(const Sm3Context&) = delete;
  Sm3Context& operator=(const Sm3Context&) = delete;
  bool Update(std::span<const uint8_t> data);
  // The digest; the context starts again.
  std::optional<Bytes32> Final();

 private:
  EVP_MD_CTX* ctx_;
};

// SM4-ECB under one key for many calls, without padding.
class Sm4EcbCipher {
 public:
  Sm4EcbCipher(bool encrypt, std::span<const uint8_t> key);
  ~Sm4EcbCipher();
  Sm4EcbCipher(const Sm4EcbCipher&) = delete;
  Sm4EcbCipher& operator=(const Sm4EcbCipher&) = delete;
  // Whole blocks into out (of the same length, which may be in itself).
  bool Process(std::span<const uint8_t> in, uint8_t* out);

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// SM4 in ECB or CBC over whole blocks, without padding; none for a partial block or a key
// or IV that is not 16 bytes.
std::optional<Bytes> Sm4Ecb(bool encrypt, std::span<const uint8_t> key,
                            std::span<const uint8_t> data);
std::optional<Bytes> Sm4Cbc(bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                            std::span<const uint8_t> data);

// MD2 of RFC 1319.
std::array<uint8_t, 16> Md2(std::span<const uint8_t> data);

// An SM2 key from its coordinates (32 bytes each) and, for a private key, its scalar. None
// when the point is not on the curve or the scalar is out of range.
Sm2Key Sm2KeyFromParts(std::span<const uint8_t> x, std::span<const uint8_t> y,
                       std::span<const uint8_t> d = {});
Sm2Key GenerateSm2Key();
// The coordinates and the scalar of a key, each 32 bytes.
std::optional<std::pair<Bytes32, Bytes32>> Sm2PublicPoint(const EVP_PKEY* key);
std::optional<Bytes32> Sm2PrivateScalar(const EVP_PKEY* key);

// Z of GM/T 0003 for a public point under the default id.
Bytes32 ComputeZ(std::span<const uint8_t> x, std::span<const uint8_t> y);

// The signature over the digest value e (at most 32 bytes, taken as an integer), DER r,s.
std::optional<Bytes> Sm2SignDigest(const EVP_PKEY* key, std::span<const uint8_t> e);
// Whether a DER r,s signature holds over e; a signature out of range or badly encoded does not.
bool Sm2VerifyDigest(const EVP_PKEY* key, std::span<const uint8_t> e,
                     std::span<const uint8_t> signature);

// The longest cipher an SM2 decryption takes.
inline constexpr size_t kMaxSm2Cipher = 1024;
// The plain text of a GM/T 0009 cipher text (one DER SEQUENCE of x, y, hash and cipher, and
// nothing after it); none when it is malformed, too long or does not open.
std::optional<Bytes> Sm2DecryptDer(const EVP_PKEY* key, std::span<const uint8_t> cipher);
// The plain length such a cipher text would give (its cipher's length).
std::optional<size_t> Sm2PlainLength(std::span<const uint8_t> cipher);

}  // namespace p11::gm
