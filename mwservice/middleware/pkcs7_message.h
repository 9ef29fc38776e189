#pragma once
// PKCS#7 messages as they stand on the wire: the object identifiers, the parsed forms of signed
// data and enveloped data, and the reader that turns BER input into them. Shared by the signed
// messages, the envelopes and the seal formats; needs nothing beyond the codec and the
// cryptography module.

#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/der/der.h"
#include "mwservice/crypto/crypto.h"

namespace mw::middleware::pkcs7 {

using common::der::Bytes;
using common::der::ByteView;

namespace oid {
// Content types.
extern const common::der::Oid kData;
extern const common::der::Oid kSignedDataGm;
extern const common::der::Oid kSignedData;
extern const common::der::Oid kEnvelopedDataGm;
extern const common::der::Oid kEnvelopedData;
// Attributes.
extern const common::der::Oid kContentType;
extern const common::der::Oid kMessageDigest;
extern const common::der::Oid kSigningTime;
extern const common::der::Oid kTimeStampToken;
extern const common::der::Oid kSealContentDigest;
extern const common::der::Oid kSealTime;
extern const common::der::Oid kSealTimeStamp;
// Digests.
extern const common::der::Oid kSm3;
extern const common::der::Oid kSm3Second;
extern const common::der::Oid kSha1;
extern const common::der::Oid kSha256;
extern const common::der::Oid kMd5;
// Signatures.
extern const common::der::Oid kSm2WithSm3;
extern const common::der::Oid kSm2Sign;
extern const common::der::Oid kSha1WithRsa;
extern const common::der::Oid kSha256WithRsa;
// Key transport.
extern const common::der::Oid kSm2Encrypt;
extern const common::der::Oid kRsaEncryption;
}  // namespace oid

// An attribute: its type and the DER of each value.
struct Attribute {
  common::der::Oid type;
  std::vector<Bytes> values;
  Bytes raw;  // the whole attribute as received; empty for one built here
};

// An attribute with one value.
Attribute MakeAttribute(const common::der::Oid& type, Bytes valueDer);
// An attribute whose one value is an OCTET STRING holding bytes.
Attribute OctetStringAttribute(const common::der::Oid& type, ByteView bytes);
// The DER of an attribute.
Bytes EncodeAttribute(const Attribute& a);
// The first attribute of that type; none when absent.
const Attribute* FindAttribute(const std::vector<Attribute>& attrs, const common::der::Oid& type);

struct IssuerAndSerial {
  Bytes issuer;  // the Name as encoded
  Bytes serial;  // the INTEGER's content octets as encoded
  friend bool operator==(const IssuerAndSerial&, const IssuerAndSerial&) = default;
};
// A certificate's issuer and serial number, copied byte for byte from its DER.
Result<IssuerAndSerial> CertIssuerAndSerial(ByteView certDer);
void WriteIssuerAndSerial(common::der::Writer& w, const IssuerAndSerial& id);

struct SignerInfo {
  int64_t version = 0;
  IssuerAndSerial sid;
  common::der::Oid digestAlgorithm;
  bool hasAuthenticatedAttributes = false;
  std::vector<Attribute> authenticatedAttributes;
  common::der::Oid digestEncryptionAlgorithm;
  Bytes encryptedDigest;
  std::vector<Attribute> unauthenticatedAttributes;
};

struct SignedData {
  int64_t version = 0;
  std::vector<common::der::Oid> digestAlgorithms;
  common::der::Oid contentType;
  std::optional<Bytes> content;  // the OCTET STRING's bytes when the content is there
  std::vector<crypto::X509Certificate> certificates;
  std::vector<SignerInfo> signerInfos;
};

struct RecipientInfo {
  int64_t version = 0;
  IssuerAndSerial rid;
  common::der::Oid keyEncryptionAlgorithm;
  Bytes encryptedKey;
};

struct EnvelopedData {
  int64_t version = 0;
  std::vector<RecipientInfo> recipientInfos;
  common::der::Oid contentType;
  common::der::Oid contentEncryptionAlgorithm;
  std::optional<Bytes> iv;  // the parameters when they are an OCTET STRING
  Bytes encryptedContent;   // the pieces of a constructed string joined
};

struct Message {
  common::der::Oid contentType;
  std::optional<SignedData> signedData;        // either signed-data identifier
  std::optional<EnvelopedData> envelopedData;  // either enveloped-data identifier
};

// Reads a message given in BER or DER. Errors: "pkcs7: input data is empty", the codec's
// "trailing data", "pkcs7: cannot parse data: unimplemented content type", and the error of a
// certificate that does not parse. A signed-data body is read as far as it decodes, so a body
// whose signer information is unreadable reads as one without signers.
Result<Message> ReadMessage(ByteView input);

}  // namespace mw::middleware::pkcs7
