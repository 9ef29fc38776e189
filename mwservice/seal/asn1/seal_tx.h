#pragma once
// The TX seal, this system's own format: no maker's certificate, a fixed issuer, and a binding
// to its holder's certificate. Its "signature" is an unkeyed SHA-1 of the signed part; stored
// seals and peers rely on that form, so VerifySignature accepts every TX seal.

#include <chrono>
#include <functional>
#include <optional>

#include "mwservice/middleware/certificate.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/seal_fields.h"

namespace mw::seal::asn1 {

struct AlgorithmIdentifier {
  common::der::Oid Algorithm;
  std::optional<Bytes> Parameters;  // the parameters element, raw
};

struct CertBinding {
  int32_t CertBindingType = 0;
  Bytes CertBindingValue;
};

struct TxSealPic {
  int32_t Width = 0;
  int32_t Height = 0;
  std::string Type;
  common::der::BitString Picture;
};

struct TBSSealData {
  int32_t Version = 0;
  common::der::Integer SerialNumber;
  AlgorithmIdentifier SignatureAlgorithm;
  int32_t SealVersion = 0;
  int32_t SealType = 0;
  std::string SealIdentifier;
  std::string SealName;
  Bytes SealIssuer;  // distinguished names, raw DER
  Bytes SealUser;
  Bytes SealHolder;
  CertBinding Binding;
  common::der::Time IssuerTime;
  TxSealPic SealPic;
  std::vector<SealExtension> Extensions;
};

class SealDataTx final : public SealParser {
 public:
  TBSSealData TBS;
  AlgorithmIdentifier SignatureAlgorithm;
  common::der::BitString SignatureValue;

  Result<Bytes> GetEncode() const override { return received_; }
  Result<common::der::Time> GetEndTime() const override;
  std::string GetFormatType() const override { return "TX"; }
  Result<std::string> GetIssuerCert() const override;
  common::der::Time GetIssuerTime() const override { return ToLocal(TBS.IssuerTime); }
  PictureInfo GetPictureInfo() const override;
  Result<std::string> GetSealB64() const override { return Base64(received_); }
  std::string GetSealName() const override { return TBS.SealName; }
  std::string GetSealSn() const override;
  int32_t GetSealType() const override { return TBS.SealType; }
  std::string GetSignAlg() const override { return {}; }
  Result<Bytes> GetSignature() const override;
  Result<common::der::Time> GetStartTime() const override;
  Result<std::vector<std::string>> GetUserCerts() const override;
  int32_t GetVersion() const override { return TBS.Version; }
  std::string GetVid() const override { return "TX"; }
  void Print(std::ostream& out, int depth) const override;
  Status VerifySignature() const override { return {}; }

  // The holder check: the signer's certificate (base64) against the seal's binding.
  Status VerifyCertBinding(std::string_view signerCertB64) const;
  // The signature checked with a given certificate (base64) over the signed part as received.
  Status VerifySignatureWithIssuerCert(std::string_view certB64) const;

  const Bytes& SignedBytes() const { return signed_; }

 private:
  friend Result<SealDataTx> ParseSealTx(ByteView der);
  Bytes received_;
  Bytes signed_;
};

// Bytes after the seal's outer element are ignored.
Result<SealDataTx> ParseSealTx(ByteView der);

// The description a new TX seal is made from; texts are UTF-8.
struct TxSealParam {
  std::string UserName;
  std::string SealName;
  std::string Holder;
  std::string IDCard;
  std::string Phone;
  std::string EnableDate;   // YYYYMMDD, first day of validity; empty: no limit
  std::string DisableDate;  // YYYYMMDD, first day no longer valid; empty: no limit
  int32_t SealPicWidth = 0;
  int32_t SealPicHeight = 0;
  std::string InputTransPicB64;  // a GIF or PNG file
  std::string CertB64;           // the holder's certificate
  int32_t CertIdType = 0;        // only 1, a subject item
  std::string CertIdName;        // "G", "CN" or "GOrCN"
};

class SealTxCreator {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // The clock gives the issuing time, the seal identifier's seconds and the serial's
  // milliseconds; the system clock when none is given.
  explicit SealTxCreator(Clock clock = {});

  Result<Bytes> Create(const TxSealParam& param) const;

 private:
  Clock clock_;
};

// The next serial number: the clock's Unix milliseconds followed by a process-wide counter.
common::der::Integer GenTxSealSn(std::chrono::system_clock::time_point now);
// The binding value of a type and subject item name for a parsed certificate's subject.
Result<Bytes> GetCertId(int32_t type, std::string_view name, const middleware::Certificate& cert);

// Decimal text of an INTEGER of any size.
std::string IntegerToDecimal(const common::der::Integer& v);

}  // namespace mw::seal::asn1
