#pragma once
// The readers and writers of each seal-signature format.

#include <optional>
#include <string>
#include <vector>

#include "mwservice/middleware/pkcs7_message.h"
#include "mwservice/seal/asn1/cert_seal.h"
#include "mwservice/seal/asn1/seal_tx.h"
#include "mwservice/seal/asn1/signature.h"

namespace mw::seal::asn1 {

// GM and GB: a value over the signed part by the key of the certificate stored beside it.
class CertSignedSignature : public SignatureParser {
 public:
  int64_t Version = 0;
  Bytes DataHash;
  std::string PropertyInfo;
  Bytes Cert;
  Bytes Signature;

  Result<Bytes> GetDataHash() const override { return DataHash; }
  std::string GetPropertyInfo() const override { return PropertyInfo; }
  std::string GetSignAlg() const override { return Algorithm().ToText(); }
  Result<Bytes> GetSignSignature() const override { return Signature; }
  Result<std::string> GetSignerCert() const override { return Base64(Cert); }
  int64_t GetVersion() const override { return Version; }
  Status VerifySignature(std::optional<ByteView> data) const override;
  Status VerifySignatureHash(std::optional<ByteView> hash) const override;

 protected:
  virtual const common::der::Oid& Algorithm() const = 0;
  Bytes signed_;  // the signed part as received
};

// ---- GM: SES_Signature ----

class SesSignature final : public CertSignedSignature {
 public:
  SeSeal Eseal;
  Bytes TimeInfo;  // a whole time-stamp response, "YYYY-MM-DD hh:mm:ss", or a DER time
  common::der::Oid SignatureAlgorithm;

  std::string GetFormatType() const override { return "GM"; }
  Result<std::string> GetSeal() const override { return Eseal.GetSealB64(); }
  Result<common::der::Time> GetSignTime() const override;
  Result<std::string> GetTimeStamp() const override;
  void Print(std::ostream& out, int depth) const override;

 private:
  const common::der::Oid& Algorithm() const override { return SignatureAlgorithm; }
  friend Result<SesSignature> ParseSignatureGm(ByteView der);
};

Result<SesSignature> ParseSignatureGm(ByteView der);
Result<Bytes> CreateSignatureGm(const SignatureCreateParam& param);

// ---- GB ----

struct GbExtData {
  common::der::Oid ExtnID;
  bool Critical = false;
  Bytes ExtnValue;
};

class SesSignatureGb final : public CertSignedSignature {
 public:
  SeSealGb Eseal;
  common::der::Time TimeInfo;
  std::vector<GbExtData> ExtDatas;
  common::der::Oid SignatureAlgID;
  Bytes TimeStamp;  // empty when there is none

  std::string GetFormatType() const override { return "GB"; }
  Result<std::string> GetSeal() const override { return Eseal.GetSealB64(); }
  Result<common::der::Time> GetSignTime() const override;
  Result<std::string> GetTimeStamp() const override;
  void Print(std::ostream& out, int depth) const override;

 private:
  const common::der::Oid& Algorithm() const override { return SignatureAlgID; }
  friend Result<SesSignatureGb> ParseSignatureGb(ByteView der);
};

Result<SesSignatureGb> ParseSignatureGb(ByteView der);
Result<Bytes> CreateSignatureGb(const SignatureCreateParam& param);

// ---- TX: SealResult ----

struct TxAttribute {
  common::der::Oid AttrID;
  Bytes AttrValue;  // the OCTET STRING's content: a DER element
};

class SealResult final : public SignatureParser {
 public:
  int64_t Version = 0;
  std::optional<Bytes> Content;
  std::vector<Bytes> Certificates;  // whole DER elements
  std::vector<Bytes> Crls;
  std::vector<TxAttribute> AuthenticatedAttributes;
  std::optional<AlgorithmIdentifier> SignAlgorithm;
  Bytes Signature;
  std::vector<TxAttribute> UnauthenticatedAttributes;

  Result<Bytes> GetDataHash() const override;
  std::string GetFormatType() const override { return "TX"; }
  std::string GetPropertyInfo() const override { return {}; }
  Result<std::string> GetSeal() const override;
  std::string GetSignAlg() const override {
    return SignAlgorithm ? SignAlgorithm->Algorithm.ToText() : std::string();
  }
  Result<Bytes> GetSignSignature() const override { return Signature; }
  Result<common::der::Time> GetSignTime() const override;
  Result<std::string> GetSignerCert() const override;
  Result<std::string> GetTimeStamp() const override;
  int64_t GetVersion() const override { return Version; }
  void Print(std::ostream& out, int depth) const override;
  Status VerifySignature(std::optional<ByteView> data) const override;
  Status VerifySignatureHash(std::optional<ByteView> hash) const override;

 private:
  friend Result<SealResult> ParseSignatureTx(ByteView der);
  const TxAttribute* Find(const common::der::Oid& id) const;
  // The signature over the attributes as received, then the recorded content digest.
  Result<std::pair<common::DigestAlg, Bytes>> CheckSigned() const;
  Bytes signed_;  // AuthenticatedAttributes as received
};

Result<SealResult> ParseSignatureTx(ByteView der);
Result<Bytes> CreateSignatureTx(const SignatureCreateParam& param);

// ---- P7: a PKCS#7 signed message with the seal in its attributes ----

class SignatureP7 final : public SignatureParser {
 public:
  middleware::pkcs7::SignedData Message;

  // The first attribute of that type of the first signer, read as an OCTET STRING.
  Result<Bytes> GetAuthenticatedAttribute(const common::der::Oid& type) const;
  Result<Bytes> GetHandSignPic() const;
  Result<Bytes> GetTextSignPic() const;

  Result<Bytes> GetDataHash() const override;
  std::string GetFormatType() const override { return "P7"; }
  std::string GetPropertyInfo() const override { return {}; }
  Result<std::string> GetSeal() const override;
  std::string GetSignAlg() const override;
  Result<Bytes> GetSignSignature() const override;
  Result<common::der::Time> GetSignTime() const override;
  Result<std::string> GetSignerCert() const override;
  Result<std::string> GetTimeStamp() const override;
  int64_t GetVersion() const override;
  void Print(std::ostream& out, int depth) const override;
  Status VerifySignature(std::optional<ByteView> data) const override;
  Status VerifySignatureHash(std::optional<ByteView> hash) const override;

 private:
  friend Result<SignatureP7> ParseSignatureP7(ByteView der);
  Result<const middleware::pkcs7::SignerInfo*> FirstSigner() const;
  Result<Bytes> Picture(const common::der::Oid& attr, const common::der::Oid& entry,
                        const char* missing) const;
  Bytes received_;
};

Result<SignatureP7> ParseSignatureP7(ByteView der);
// A P7 picture attribute's value: SEQUENCE { SEQUENCE OF SEQUENCE { attrId, attrValue } } with
// the one entry of that identifier.
Bytes PictureRecord(const common::der::Oid& entry, ByteView image);
// Signs with the key of a connected device that holds the signer's certificate.
Result<Bytes> CreateSignatureP7(const SignatureCreateParam& param);

// ---- What the formats share ----

// SEQUENCE { digestAlgorithm, digest }: the content digest that TX and P7 record.
Result<Bytes> ContentDigest(common::DigestAlg alg, ByteView digest);

// Data's digest under HashAlg, else Hash as given.
Result<Bytes> SignedDigest(const SignatureCreateParam& param);
// The signer's certificate DER.
Result<Bytes> SignerCertDer(const SignatureCreateParam& param);
// The stamp of the time-stamp signer as response bytes; only a usable one is taken.
Result<Bytes> TakeTimeStamp(const SignatureCreateParam& param,
                            const common::provider::TimeStampRequestData& req);
// The signing time to the second, as UTCTime or GeneralizedTime in the zone it carries.
Result<Bytes> EncodeSignTime(common::der::Time t);
// A response's genTime as the token states it.
Result<common::der::Time> TimeStampTime(ByteView resp);
// The signature over `tbs` with the certificate, then the recorded digest against data (digested
// under the signature algorithm's digest) or a ready hash.
Status CheckCertSignature(ByteView certDer, ByteView tbs, ByteView signature,
                          const common::der::Oid& alg, ByteView dataHash,
                          std::optional<ByteView> data, std::optional<ByteView> hash);
// The seal's own Print at depth 2, trimmed.
std::string EmbeddedSealText(const SealParser& seal);

}  // namespace mw::seal::asn1
