#pragma once
// PKCS#7 signed messages: made through a signer whose key may stay on a USB key, verified, and
// read for their content, signer certificate and time-stamp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/provider/provider.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/pkcs7_message.h"

namespace mw::middleware {

struct PKCS7Info {
  Bytes Content;          // empty for a detached message
  std::string TimeStamp;  // base64 of the time-stamp token attribute; empty when there is none
  std::string SignCert;   // base64 of the signer certificate's DER
};

struct ExtAttribute {
  bool EnableSealContentDigest = false;
  bool EnableSealTime = false;
  bool EnableSealTimeStamp = false;
  MW_JSON(ExtAttribute, MW_FK("enableSealContentDigest", EnableSealContentDigest),
          MW_FK("enableSealTime", EnableSealTime),
          MW_FK("enableSealTimeStamp", EnableSealTimeStamp))
};

// The signing hook of the codec: maps a signature algorithm identifier to the algorithm code the
// signer takes (SM2 with SM3 → 1, SHA-1 with RSA → 2, SHA-256 with RSA → 3); any other
// identifier is refused with 0xE00B102B.
class CertSigner {
 public:
  explicit CertSigner(common::provider::Signer& signer) : signer_(signer) {}
  Result<Bytes> Sign(ByteView data, const common::der::Oid& signatureAlgorithm);

 private:
  common::provider::Signer& signer_;
};

using Attributes = std::vector<pkcs7::Attribute>;

// The signer's certificate comes from its GetCert; it is the message's only certificate.
Result<Bytes> Pkcs7Sign(ByteView data, common::provider::Signer& cert, bool detached,
                        const Attributes& extras = {});
Result<Bytes> Pkcs7SignCompat(ByteView data, common::provider::Signer& cert, bool detached);
Result<Bytes> Pkcs7SignWithTimeStamp(ByteView data, common::provider::Signer& cert, bool detached,
                                     std::string_view timeStampB64);
// The digest must have been made with the digest the certificate's key selects: SM3 for SM2;
// for RSA, rsaDigest (SHA-1 or SHA-256, SHA-1 when none is named; another fails with
// 0xE00B102B), which the message declares and the signature over its attributes uses. The
// message never carries content.
Result<Bytes> Pkcs7SignHash(ByteView digest, common::provider::Signer& cert,
                            const Attributes& extras = {},
                            std::optional<crypto::Hash> rsaDigest = std::nullopt);
Result<Bytes> Pkcs7SignHashWithAttributes(ByteView digest, std::string_view digestName,
                                          common::provider::Signer& cert, bool withTimeStamp,
                                          std::string_view timeStampB64,
                                          const std::optional<ExtAttribute>& ext);
Result<pkcs7::Attribute> GetTimeStampAttribute(std::string_view timeStampB64);

// Checks every signer; answers the embedded content (empty when detached). Detached data given
// with a message that carries content must equal that content.
Result<Bytes> Pkcs7Verify(ByteView message, ByteView detached = {});
Result<PKCS7Info> Pkcs7GetSignInfo(ByteView message);

}  // namespace mw::middleware
