#pragma once
// Certificate: one parsed X.509 certificate, SM2 or RSA, and every question the web APIs, the
// key tree and the verification code ask of it. It never touches a key device. Read-only after
// parsing, so any number of threads may use one without a lock.

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/crypto/crypto.h"

namespace mw::middleware {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// An SM2 public key with the fields of the SKF public-key record. BitLen is the curve's 256
// bits; the coordinates are big-endian without leading zero bytes.
struct EccPublicKey {
  uint32_t BitLen = 0;
  Bytes XCoordinate;
  Bytes YCoordinate;
};

// The SM2 point, or the RSA key for every other certificate.
using PublicKey = std::variant<crypto::Sm2Point, crypto::RsaPublicKey>;

// A progress report: the total of bytes consumed so far; an error stops the operation.
using ProgressReport = std::function<Status(int64_t total)>;

// Issuer common name → certificate-id policy; "*" is the default policy.
using CertIdPolicies = std::map<std::string, std::string>;

// The switch enableSM2NegativeSignature: read an SM2 r or s that is DER-encoded as a negative
// integer as the unsigned value of its bytes: the installed environment's (env.h).
void SetEnableSM2NegativeSignature(bool on);
bool EnableSM2NegativeSignature();

class Certificate {
 public:
  // Properties.
  bool IsSM2() const;
  bool IsSignCert() const;
  bool IsCryptCert() const;
  std::string GetCertB64() const;
  int GetDefaultHashAlg() const;

  // Name items by number (see the item table in certificate.cpp); nullopt: not found.
  std::optional<std::string> GetSubjectItem(int item) const;
  std::optional<std::string> GetIssuerItem(int item) const;
  std::optional<std::vector<std::string>> GetSubjectItemEx(int item) const;
  std::optional<std::vector<std::string>> GetIssuerItemEx(int item) const;
  std::optional<std::vector<std::string>> GetSubjectItemByOid(std::string_view oid) const;
  std::optional<std::vector<std::string>> GetIssuerItemByOid(std::string_view oid) const;
  std::optional<std::string> GetSubjectItemByName(std::string_view name) const;

  // Extensions.
  Result<crypto::X509Extension> GetExtension(std::string_view oid) const;
  Result<std::string> GetExtensionByName(std::string_view name) const;
  Result<std::string> GetWsid() const;
  Result<std::string> GetDolvSujectId() const;
  Result<std::string> GetDolvSujectIdZWBJGPT() const;

  // Public keys and encryption.
  Result<crypto::Sm2Point> GetSM2PublicKey() const;
  Result<EccPublicKey> GetEccPublicKey() const;
  Result<crypto::RsaPublicKey> GetRsaPublicKey() const;
  Result<PublicKey> GetPublicKey() const;
  // format: "asn1" (GM/T 0009 DER), "skf" (the SKF cipher blob) or "gm" (04 ‖ X ‖ Y ‖ C3 ‖ C2);
  // RSA certificates ignore it.
  Result<Bytes> EncryptWithFormat(ByteView plain, std::string_view format) const;
  Result<Bytes> Encrypt(ByteView plain) const;

  // Verification (signature algorithms 1 SM3 with SM2, 2 SHA-1 with RSA, 3 SHA-256 with RSA).
  Status VerifySign(ByteView data, ByteView derSignature, int signAlg) const;
  Status VerifySignString(ByteView data, std::string_view base64Signature, int signAlg) const;
  Status VerifySignHash(ByteView digest, ByteView derSignature, int signAlg) const;

  // e = SM3(Z ‖ data); an empty user id means the default id.
  Result<Bytes> Sm2PreHash(ByteView data, ByteView userId) const;
  // The same over a stream, read and reported as ReadInSteps does (soft_crypto.h); progress
  // may be empty.
  Result<Bytes> Sm2PreHashStream(std::istream& reader, ByteView userId,
                                 const ProgressReport& progress) const;

  // Certificate ids.
  Result<std::string> GetCertId(std::string_view policy) const;
  Result<std::string> GetCertIdMultiCA(const CertIdPolicies& policies) const;

  // What the parse gave, for the PKCS#7 and key-tree code.
  const crypto::X509Certificate& Parsed() const { return cert_; }
  const Bytes& Raw() const { return cert_.der; }
  uint32_t KeyUsage() const { return cert_.keyUsage; }

 private:
  friend Result<Certificate> ParseCertificate(ByteView der);
  explicit Certificate(crypto::X509Certificate c);

  crypto::X509Certificate cert_;
  // The parser's convenience fields of each name.
  struct NameFields {
    std::string commonName;             // the last common name
    std::vector<std::string> lists[5];  // country, organisation, unit, province, locality
  };
  NameFields subject_;
  NameFields issuer_;
};

// Parses DER; a failure is logged and returned unchanged.
Result<Certificate> ParseCertificate(ByteView der);
// Standard base64, then ParseCertificate.
Result<Certificate> ParseCertificateB64(std::string_view text);

}  // namespace mw::middleware
