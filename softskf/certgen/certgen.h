#pragma once
// Test certificates: a test CA, and SM2 or RSA certificates issued by it with the names, key
// usages, serials, extensions and validity a test needs. For tests and the soft key's admin
// tool only; nothing here is part of the service.
//
// SM2 signatures made here use the default distinguishing id "1234567812345678", so
// `openssl verify -vfyopt distid:1234567812345678` accepts the certificates.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/key_usage.h"
#include "base/error.h"

namespace softskf::certgen {

using Bytes = std::vector<uint8_t>;

enum class KeyType { SM2, RSA };

// A key pair as PEM texts: the private key as PKCS#8, the public key as SubjectPublicKeyInfo.
struct Key {
  KeyType type = KeyType::SM2;
  std::string privatePem;
  std::string publicPem;
};

base::Result<Key> GenerateKey(KeyType type, int rsaBits = 2048);
// A key from a PEM private key (PKCS#8 or traditional); the type follows the key.
base::Result<Key> LoadKey(std::string_view privatePem);

// Public keys in PEM from the raw forms a USB key gives out.
// point: 0x04 ‖ X ‖ Y with 32-byte coordinates.
base::Result<std::string> Sm2PublicPemFromPoint(std::span<const uint8_t> point);
// modulus and exponent as big-endian bytes.
base::Result<std::string> RsaPublicPemFromParts(std::span<const uint8_t> modulus,
                                                std::span<const uint8_t> exponent);

// One attribute of a name, each in its own RDN, in this order. field: a short name OpenSSL knows
// ("CN", "OU", "O", "C", "ST", "L", "emailAddress", "SN", "GN", ...) or a dotted OID.
struct NameEntry {
  std::string field;
  std::string value;  // UTF-8
};
using Name = std::vector<NameEntry>;

// Key-usage bits as RFC 5280 numbers them.
using enum base::crypto::KeyUsage;

// An extension given as it is stored: value is the content of extnValue (usually a DER value).
struct Extension {
  std::string oid;  // dotted
  bool critical = false;
  Bytes value;
};

// How the algorithm of an SM2 subject key is written.
enum class Sm2KeyAlg {
  EcPublicKey,  // id-ecPublicKey with the SM2 curve as its parameter, as OpenSSL writes it
  Sm2,          // the SM2 identifier 1.2.156.10197.1.301, the curve still named
  Sm2NoCurve,   // the SM2 identifier alone: OpenSSL 3.0 neither loads the key nor verifies the
                // certificate
};

struct CertSpec {
  Name subject;
  std::string publicPem;             // the subject's key
  std::optional<uint32_t> keyUsage;  // base::crypto::KeyUsage mask; none: no key-usage extension
  bool keyUsageCritical = true;
  std::string serialHex;             // empty: 16 random bytes
  int64_t notBeforeSeconds = -3600;  // relative to now
  int64_t notAfterSeconds = 365 * 86400;
  std::vector<Extension> extensions;             // added after key usage, in this order
  Sm2KeyAlg sm2KeyAlg = Sm2KeyAlg::EcPublicKey;  // ignored for RSA keys
};

struct Cert {
  Bytes der;
  std::string Pem() const;
};

struct Ca {
  Key key;
  Cert cert;
};

// A self-signed CA (basic constraints CA:TRUE, keyCertSign and cRLSign).
base::Result<Ca> MakeCa(KeyType type, const Name& subject,
                        int64_t lifetimeSeconds = 3650LL * 86400);
// A CA from files a previous run wrote.
base::Result<Ca> LoadCa(std::string_view keyPem, std::string_view certPem);

// Issues a certificate signed by ca: SM2 with SM3 for an SM2 CA, SHA-256 with RSA for an RSA CA.
base::Result<Cert> Issue(const Ca& ca, const CertSpec& spec);

// DER of a certificate from PEM text.
base::Result<Bytes> CertDerFromPem(std::string_view pem);

// Private-key operations, for checking what the code under test makes.
// Signs data: SM2 with SM3 and the id, or RSA PKCS#1 v1.5 with hash ("SHA1" or "SHA256").
base::Result<Bytes> SignData(const Key& key, std::span<const uint8_t> data,
                             std::string_view hash = "SHA256",
                             std::string_view sm2Id = "1234567812345678");
// Signs a digest as given: SM2 over e directly, RSA under the DigestInfo of hash.
base::Result<Bytes> SignDigest(const Key& key, std::span<const uint8_t> digest,
                               std::string_view hash = "SHA256");
// Opens an SM2 cipher text (GM/T 0009 DER) or an RSA PKCS#1 v1.5 one.
base::Result<Bytes> Decrypt(const Key& key, std::span<const uint8_t> cipher);

// Writes bytes to a file (created 0600, replaced when present).
base::Status WriteFile(const std::string& path, std::string_view data);
base::Status WriteFile(const std::string& path, std::span<const uint8_t> data);

}  // namespace softskf::certgen
