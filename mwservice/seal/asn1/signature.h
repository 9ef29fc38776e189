#pragma once
// Seal signatures of the four formats ("GM", "GB", our own "TX" and "P7") behind one reading
// interface, their creation from one parameter record, and the full check of a signature: the
// signer's certificate, the embedded seal, the time-stamp and the signature value.
//
// A seal put into a new signature keeps the bytes it arrived in, and every signature is checked
// over its signed part as received, so a seal whose maker chose other string or time types than
// ours still passes its own check inside the signature.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "mwservice/common/alg.h"
#include "mwservice/common/der/der.h"
#include "mwservice/common/error.h"
#include "mwservice/common/provider/provider.h"
#include "mwservice/seal/asn1/seal.h"

namespace mw::seal::asn1 {

class SignatureParser {
 public:
  virtual ~SignatureParser() = default;

  // The document digest the signature records.
  virtual Result<Bytes> GetDataHash() const = 0;
  virtual std::string GetFormatType() const = 0;
  virtual std::string GetPropertyInfo() const = 0;
  // The embedded seal's DER, standard base64; an error when there is none.
  virtual Result<std::string> GetSeal() const = 0;
  // Dotted decimal.
  virtual std::string GetSignAlg() const = 0;
  virtual Result<Bytes> GetSignSignature() const = 0;
  // The time-stamp's time when there is one, else the recorded time.
  virtual Result<common::der::Time> GetSignTime() const = 0;
  virtual Result<std::string> GetSignerCert() const = 0;
  // The whole RFC 3161 response, standard base64; "不存在时间戳" without one.
  virtual Result<std::string> GetTimeStamp() const = 0;
  virtual int64_t GetVersion() const = 0;
  virtual void Print(std::ostream& out, int depth) const = 0;
  // Nothing in the service rewrites a signature; every format refuses.
  virtual Result<Bytes> UpdateSignatureAndMake(ByteView signature) const;
  // The signature value and, when data is given, the recorded digest against it.
  virtual Status VerifySignature(std::optional<ByteView> data) const = 0;
  virtual Status VerifySignatureHash(std::optional<ByteView> hash) const = 0;

  std::string String() const;
};

struct AppInfo {
  std::string Name;
  std::string Version;
};

struct SealSoftVersion {
  int64_t SealSoftType = 0;
  std::string SealSoftVersion;
};

struct HostInfo {
  std::string Ip;
  std::string MacAddress;
  std::string ComputerName;
};

struct SignatureExtInfo {
  std::optional<asn1::AppInfo> AppInfo;
  std::optional<asn1::SealSoftVersion> SealSoftVersion;
  std::string DocName;
  std::optional<asn1::HostInfo> HostInfo;
  std::string DocProperty;
  std::string SignatureFormat;
  bool EnableTimeStamp = false;
};

struct HandSignPicInfo {
  Bytes Image;  // the picture file as it is
};

struct SignatureCreateParam {
  std::string Seal;  // base64 of the seal's DER
  std::optional<Bytes> Data;
  std::optional<Bytes> Hash;   // the document's digest, used when Data is absent
  common::der::Time SignTime;  // written in the zone it carries
  common::provider::TimeStampSigner* TimeStampSigner = nullptr;
  common::DigestAlg HashAlg = 0;
  common::SignAlg SignAlg = 0;
  std::string PropertyInfo;
  bool AttachContent = false;
  std::optional<SignatureExtInfo> ExtInfo;
  std::optional<HandSignPicInfo> HandSignPic;
  std::string TimeFormat;  // "sk": the GM text form of the time
  common::provider::Signer* Signer = nullptr;
  std::string FormatType;
};

struct SignatureVerifyOptions {
  std::optional<Bytes> Data;
  std::optional<Bytes> Hash;                               // wins over Data
  common::provider::CertVerifier* CertVerifier = nullptr;  // none accepts every certificate
  std::string IssuerCert;
  common::provider::SealVerifier* SealVerifier = nullptr;  // none: the module's own seal check
};

// Tries GM, TX, GB and P7 in this order; the P7 reader's error when none reads.
Result<std::unique_ptr<SignatureParser>> ParseSignature(ByteView der);
// "GM", "GB", "TX" or "P7" exactly; else "不支持的签章格式类型:" and the tag.
Result<std::unique_ptr<SignatureParser>> ParseSignatureFormat(ByteView der,
                                                              std::string_view format);
Result<std::unique_ptr<SignatureParser>> ParseSignatureB64(std::string_view text);

Result<Bytes> CreateSignature(const SignatureCreateParam& param);
Result<std::string> CreateSignatureB64(const SignatureCreateParam& param);

// No error means valid; options may be null.
Status VerifySignature(ByteView der, const SignatureVerifyOptions* options);
Status VerifySignatureB64(std::string_view text, const SignatureVerifyOptions* options);

}  // namespace mw::seal::asn1
