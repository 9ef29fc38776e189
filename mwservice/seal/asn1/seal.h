#pragma once
// Electronic seals of the three formats ("GM", "GB" and our own "TX") behind one interface, the
// reader that recognises a seal's format, and the verification of a seal for its use.
//
// A parsed seal keeps the bytes it was read from: its signature is checked over the signed part
// as received and GetEncode hands the seal out unaltered, whatever string and time types its
// maker chose.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/der/der.h"
#include "mwservice/common/error.h"
#include "mwservice/common/provider/provider.h"

namespace mw::seal::asn1 {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The picture of a seal as the seal states it.
struct PictureInfo {
  std::string Type;  // the image type as stored ("gif", "png", ...)
  Bytes Data;        // the image file
  int32_t Width = 0;
  int32_t Height = 0;
};

class SealParser {
 public:
  virtual ~SealParser() = default;

  // The seal's DER as received.
  virtual Result<Bytes> GetEncode() const = 0;
  virtual Result<common::der::Time> GetEndTime() const = 0;
  virtual std::string GetFormatType() const = 0;
  // The seal maker's certificate, standard base64.
  virtual Result<std::string> GetIssuerCert() const = 0;
  virtual common::der::Time GetIssuerTime() const = 0;
  virtual PictureInfo GetPictureInfo() const = 0;
  virtual Result<std::string> GetSealB64() const = 0;
  virtual std::string GetSealName() const = 0;
  virtual std::string GetSealSn() const = 0;
  virtual int32_t GetSealType() const = 0;
  // The signature algorithm's identifier in dotted decimal.
  virtual std::string GetSignAlg() const = 0;
  virtual Result<Bytes> GetSignature() const = 0;
  virtual Result<common::der::Time> GetStartTime() const = 0;
  // The holders' certificates, standard base64, in stored order.
  virtual Result<std::vector<std::string>> GetUserCerts() const = 0;
  virtual int32_t GetVersion() const = 0;
  virtual std::string GetVid() const = 0;
  virtual void Print(std::ostream& out, int depth) const = 0;
  virtual Status VerifySignature() const = 0;

  // What Print writes from depth 0.
  std::string String() const;
};

struct SealVerifyOptions {
  // The moment of use; the zero time point means now.
  std::chrono::system_clock::time_point Time{};
  // The certificate of whoever uses the seal (base64); empty: no holder check.
  std::string SignerCert;
  // A certificate (base64) that checks a TX seal's signature; GM and GB seals ignore it.
  std::string IssuerCert;
  // Checks the seal maker's certificate; none accepts every one.
  common::provider::CertVerifier* CertVerifier = nullptr;
};

// Tries the GM, TX and GB readers in this order; the GB reader's error when none fits.
Result<std::unique_ptr<SealParser>> ParseSeal(ByteView der);
// "GM", "GB" or "TX" exactly.
Result<std::unique_ptr<SealParser>> ParseSealFormat(ByteView der, std::string_view format);
Result<std::unique_ptr<SealParser>> ParseSealB64(std::string_view text);

// Whether the certificate (base64) holds the seal: a TX seal's binding, a GM or GB seal's
// list of holders.
Status VerifySealHolder(const SealParser& seal, std::string_view certB64);

// Maker's certificate, holder, validity (both ends inclusive) and signature; options may be null.
Status VerifySeal(ByteView der, const SealVerifyOptions* options);
Status VerifySealB64(std::string_view text, const SealVerifyOptions* options);

}  // namespace mw::seal::asn1
