#include "mwservice/seal/asn1/oids.h"

namespace mw::seal {

namespace oid {

const der::Oid kSm2WithSm3 = der::Oid::Literal("1.2.156.10197.1.501");
const der::Oid kSha1WithRsa = der::Oid::Literal("1.2.840.113549.1.1.5");
const der::Oid kSha256WithRsa = der::Oid::Literal("1.2.840.113549.1.1.11");

const der::Oid kSm3 = der::Oid::Literal("1.2.156.10197.1.401.1");
const der::Oid kSha1 = der::Oid::Literal("1.3.14.3.2.26");
const der::Oid kSha256 = der::Oid::Literal("2.16.840.1.101.3.4.2.1");
const der::Oid kMd5 = der::Oid::Literal("1.2.840.113549.2.5");

const der::Oid kHolderIdExtension = der::Oid::Literal("1.2.156.112586.1.4");
const der::Oid kTxValidFrom = der::Oid::Literal("1.2.156.112586.2.1");
const der::Oid kTxValidUntil = der::Oid::Literal("1.2.156.112586.2.2");
const der::Oid kContentDigest = der::Oid::Literal("1.2.156.112586.2.11");
const der::Oid kSealAttribute = der::Oid::Literal("1.2.156.112586.2.12");
const der::Oid kSigningTime = der::Oid::Literal("1.2.156.112586.2.14");
const der::Oid kTimeStamp = der::Oid::Literal("1.2.156.112586.2.15");
const der::Oid kAppInfo = der::Oid::Literal("1.2.156.112586.2.17");
const der::Oid kDocumentName = der::Oid::Literal("1.2.156.112586.2.18");
const der::Oid kHostInfo = der::Oid::Literal("1.2.156.112586.2.19");
const der::Oid kSealSoftVersion = der::Oid::Literal("1.2.156.112586.2.21");
const der::Oid kHandSignPicture = der::Oid::Literal("1.2.156.112586.2.38");
const der::Oid kHandSignImage = der::Oid::Literal("1.2.156.112586.2.38.1");
const der::Oid kTextSignPicture = der::Oid::Literal("1.2.156.112586.2.39");
const der::Oid kTextSignImage = der::Oid::Literal("1.2.156.112586.2.39.1");

const der::Oid kMessageDigest = der::Oid::Literal("1.2.840.113549.1.9.4");
const der::Oid kCountry = der::Oid::Literal("2.5.4.6");
const der::Oid kCommonName = der::Oid::Literal("2.5.4.3");
const der::Oid kGivenName = der::Oid::Literal("2.5.4.42");
const der::Oid kTelephone = der::Oid::Literal("2.5.4.20");
const der::Oid kIdCardNumber = der::Oid::Literal("2.5.4.1");

}  // namespace oid

common::SignAlg SignAlgOfOid(const der::Oid& o) {
  if (o == oid::kSm2WithSm3) return common::kSignSM3_SM2;
  if (o == oid::kSha1WithRsa) return common::kSignSHA1_RSA;
  if (o == oid::kSha256WithRsa) return common::kSignSHA256_RSA;
  return 0;
}

der::Oid OidOfSignAlg(common::SignAlg alg) {
  switch (alg) {
    case common::kSignSM3_SM2:
      return oid::kSm2WithSm3;
    case common::kSignSHA1_RSA:
      return oid::kSha1WithRsa;
    case common::kSignSHA256_RSA:
      return oid::kSha256WithRsa;
    default:
      return {};
  }
}

der::Oid OidOfDigestAlg(common::DigestAlg alg) {
  switch (alg) {
    case common::kDigestSM3:
      return oid::kSm3;
    case common::kDigestSHA1:
      return oid::kSha1;
    case common::kDigestSHA256:
      return oid::kSha256;
    case common::kDigestMD5:
      return oid::kMd5;
    default:
      return {};
  }
}

}  // namespace mw::seal
