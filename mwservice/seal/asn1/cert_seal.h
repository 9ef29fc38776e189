#pragma once
// The two seal formats that carry their maker's certificate: the GM seal (SeSeal) and the GB
// seal (SeSealGb). This system reads and verifies them and writes neither.

#include <optional>

#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/seal_fields.h"

namespace mw::seal::asn1 {

struct SealHeader {
  std::string ID;
  int32_t Version = 0;
  std::string Vid;
};

struct SealProperty {
  int32_t Type = 0;
  std::string Name;
  int32_t CertListType = 0;  // GB only: carried and printed, never interpreted
  std::vector<Bytes> CertList;
  common::der::Time CreateDate;
  common::der::Time ValidStart;
  common::der::Time ValidEnd;
};

struct SealPicture {
  std::string Type;
  Bytes Data;
  int32_t Width = 0;
  int32_t Height = 0;
};

struct EsealInfo {
  SealHeader Header;
  std::string EsID;
  SealProperty Property;
  SealPicture Picture;
  std::optional<std::vector<SealExtension>> ExtDatas;
};

// What both formats hold and answer alike; they differ in layout, signed part and dump.
class MakerSignedSeal : public SealParser {
 public:
  EsealInfo SealInfo;
  Bytes Cert;  // the maker's certificate
  common::der::Oid SignatureAlgorithm;
  common::der::BitString SignData;

  Result<Bytes> GetEncode() const override { return received_; }
  Result<common::der::Time> GetEndTime() const override {
    return ToLocal(SealInfo.Property.ValidEnd);
  }
  Result<std::string> GetIssuerCert() const override { return Base64(Cert); }
  common::der::Time GetIssuerTime() const override { return ToLocal(SealInfo.Property.CreateDate); }
  PictureInfo GetPictureInfo() const override;
  Result<std::string> GetSealB64() const override { return Base64(received_); }
  std::string GetSealName() const override { return SealInfo.Property.Name; }
  std::string GetSealSn() const override { return SealInfo.EsID; }
  int32_t GetSealType() const override { return SealInfo.Property.Type; }
  std::string GetSignAlg() const override { return SignatureAlgorithm.ToText(); }
  Result<Bytes> GetSignature() const override { return SignData.bytes; }
  Result<common::der::Time> GetStartTime() const override {
    return ToLocal(SealInfo.Property.ValidStart);
  }
  Result<std::vector<std::string>> GetUserCerts() const override;
  int32_t GetVersion() const override { return SealInfo.Header.Version; }
  std::string GetVid() const override { return SealInfo.Header.Vid; }
  // The maker's signature over the signed part as received.
  Status VerifySignature() const override;

  // The signed part as received: the whole of what the maker's signature covers.
  const Bytes& SignedBytes() const { return signed_; }

 protected:
  void PrintSealInfo(ObjectPrinter& p, bool gb) const;

  Bytes received_;
  Bytes signed_;
};

class SeSeal final : public MakerSignedSeal {
 public:
  std::string GetFormatType() const override { return "GM"; }
  void Print(std::ostream& out, int depth) const override;

 private:
  friend Result<SeSeal> ParseSealGm(ByteView der);
};

class SeSealGb final : public MakerSignedSeal {
 public:
  std::string GetFormatType() const override { return "GB"; }
  void Print(std::ostream& out, int depth) const override;

 private:
  friend Result<SeSealGb> ParseSealGb(ByteView der);
};

// Bytes after the seal's outer element are ignored.
Result<SeSeal> ParseSealGm(ByteView der);
Result<SeSeal> ParseSealGmB64(std::string_view text);
Result<SeSealGb> ParseSealGb(ByteView der);

}  // namespace mw::seal::asn1
