#pragma once
// The service's cryptography: digests, HMAC, block ciphers, SM2 (Z value, pre-hash, verification,
// encryption), RSA PKCS#1 v1.5 and X.509 parsing. The one place that calls OpenSSL; its types never
// leave this module, every value here is plain bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/key_usage.h"
#include "mwservice/common/error.h"

namespace mw::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ---- Digests ----

enum class Hash { SM3, SHA1, SHA256, MD5 };

size_t DigestSize(Hash h);
Bytes Digest(Hash h, ByteView data);

// One running digest. Digest() answers for everything added so far and leaves the state as it
// is, so later updates continue the same digest.
class Digester {
 public:
  explicit Digester(Hash h);
  ~Digester();
  Digester(Digester&&) noexcept;
  Digester& operator=(Digester&&) noexcept;

  void Update(ByteView data);
  Bytes Digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- HMAC (RFC 2104) ----

// A key of any length, empty included.
Bytes Hmac(Hash h, ByteView key, ByteView data);

// One running HMAC for data that arrives in pieces.
class HmacState {
 public:
  HmacState(Hash h, ByteView key);
  ~HmacState();
  HmacState(HmacState&&) noexcept;
  HmacState& operator=(HmacState&&) noexcept;

  void Update(ByteView data);
  // The MAC of everything added; the state is spent afterwards.
  Bytes Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Block ciphers ----

enum class BlockAlg { SM4, AES, DES, TDES };  // TDES: EDE with three keys
enum class BlockMode { ECB, CBC };

size_t BlockSize(BlockAlg alg);
// The key is of a length the cipher takes: SM4 16, AES 16/24/32, DES 8, TDES 24 bytes.
Status CheckBlockKey(BlockAlg alg, ByteView key);

// A block cipher without padding. Update takes whole blocks; in CBC mode one chain runs over
// every update, so a long input may be fed in pieces.
class BlockCipher {
 public:
  // The IV is used in CBC mode only and must be one block there.
  static Result<BlockCipher> Create(BlockAlg alg, BlockMode mode, bool encrypt, ByteView key,
                                    ByteView iv);
  ~BlockCipher();
  BlockCipher(BlockCipher&&) noexcept;
  BlockCipher& operator=(BlockCipher&&) noexcept;

  size_t Block() const { return block_; }
  Result<Bytes> Update(ByteView data);

 private:
  struct State;
  BlockCipher(std::unique_ptr<State> s, size_t block);
  std::unique_ptr<State> state_;
  size_t block_ = 0;
};

// ---- SM2 (GM/T 0003, GM/T 0009) ----

// The distinguishing id used when a caller gives none.
inline constexpr std::string_view kSm2DefaultId = "1234567812345678";

// A public point on the SM2 curve, each coordinate 32 big-endian bytes.
struct Sm2Point {
  std::array<uint8_t, 32> x{};
  std::array<uint8_t, 32> y{};
  bool operator==(const Sm2Point&) const = default;
};

// Checks that the point lies on the SM2 curve.
Status Sm2CheckPoint(const Sm2Point& p);

// Z = SM3(ENTL ‖ ID ‖ a ‖ b ‖ xG ‖ yG ‖ xA ‖ yA); an empty id means the default id.
// An id over 8191 bytes fails with "SM2: uid too large".
Result<std::array<uint8_t, 32>> Sm2Z(const Sm2Point& pub, ByteView id);
// An SM3 digester already fed with Z, for e = SM3(Z ‖ data) over a stream.
Result<Digester> Sm2PreHashDigester(const Sm2Point& pub, ByteView id);
Result<Bytes> Sm2PreHash(const Sm2Point& pub, ByteView id, ByteView data);

// r and s as unsigned big-endian magnitudes.
struct Sm2Signature {
  Bytes r;
  Bytes s;
};

// Reads DER SEQUENCE { r INTEGER, s INTEGER }. A negative r or s is refused unless
// allowNegative, when its two's-complement bytes are read as an unsigned value instead.
Result<Sm2Signature> DecodeSm2Signature(ByteView der, bool allowNegative);
// DER SEQUENCE of two minimal INTEGERs from unsigned big-endian values.
Bytes EncodeSm2Signature(ByteView r, ByteView s);

// Verifies r, s over the 32-byte e (the pre-hash is the caller's).
Status Sm2VerifyDigest(const Sm2Point& pub, ByteView e, const Sm2Signature& sig);

// The GM/T 0009 cipher text: C1 = (x, y), hash = C3, cipher = C2.
struct Sm2Cipher {
  Bytes x;  // unsigned big-endian, as decoded
  Bytes y;
  Bytes hash;
  Bytes cipher;
};

Result<Sm2Cipher> DecodeSm2Cipher(ByteView der);
Bytes EncodeSm2Cipher(const Sm2Cipher& c);

// A fresh SM2 key pair from the system's random source: d in [1, n-2] as 32 big-endian bytes
// and its public point.
struct Sm2KeyPair {
  std::array<uint8_t, 32> d{};
  Sm2Point pub;
};
Result<Sm2KeyPair> Sm2GenerateKeyPair();

// SM2 public-key encryption; the result is the GM/T 0009 DER cipher text.
Result<Bytes> Sm2Encrypt(const Sm2Point& pub, ByteView plain);

// ---- RSA (RFC 8017) ----

struct RsaPublicKey {
  Bytes modulus;   // unsigned big-endian, no leading zero bytes
  Bytes exponent;  // unsigned big-endian
  bool operator==(const RsaPublicKey&) const = default;
};

// Bit length of the modulus.
uint32_t RsaBits(const RsaPublicKey& key);
// RSAES-PKCS1-v1_5 with random filler.
Result<Bytes> RsaEncrypt(const RsaPublicKey& key, ByteView plain);
// RSASSA-PKCS1-v1_5 over a digest made with hash (SHA-1 or SHA-256 DigestInfo).
Status RsaVerifyDigest(const RsaPublicKey& key, Hash hash, ByteView digest, ByteView sig);

// ---- X.509 ----

struct NameAttribute {
  std::string oid;    // dotted
  std::string value;  // UTF-8; empty when the value is not a string type
  bool isText = false;
};

struct X509Name {
  std::vector<NameAttribute> attributes;  // every attribute of every RDN, in encoded order
  Bytes der;                              // the Name as encoded
};

struct X509Extension {
  std::string oid;
  bool critical = false;
  Bytes value;  // content octets of extnValue
};

enum class KeyAlgorithm { Unknown, RSA, DSA, EC };

// Key-usage bits as RFC 5280 numbers them.
using base::crypto::KeyUsage;
using enum base::crypto::KeyUsage;

struct X509Certificate {
  Bytes der;
  Bytes serialDer;  // the serial number INTEGER as encoded
  std::string serialDecimal;
  std::string serialHex;  // upper case, no leading zeros ("-" in front when negative)
  X509Name subject;
  X509Name issuer;
  int64_t notBefore = 0;  // validity limits, seconds since 1970-01-01 UTC; 0 when unreadable
  int64_t notAfter = 0;
  uint32_t keyUsage = 0;  // 0 when the extension is absent
  std::vector<X509Extension> extensions;
  KeyAlgorithm keyAlgorithm = KeyAlgorithm::Unknown;
  Bytes publicKeyInfo;    // the SubjectPublicKeyInfo as encoded
  bool sm2Curve = false;  // EC key on the SM2 curve; then sm2Key holds the point
  Sm2Point sm2Key;
  RsaPublicKey rsaKey;  // when keyAlgorithm is RSA
};

// Parses one DER certificate; bytes after it are refused. Errors read "x509: ...".
Result<X509Certificate> ParseX509(ByteView der);

}  // namespace mw::crypto
