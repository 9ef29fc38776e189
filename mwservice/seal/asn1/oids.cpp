#include "mwservice/seal/asn1/oids.h"

namespace mw::seal::asn1 {

namespace oid {

const common::der::Oid kSm2WithSm3 = common::der::Oid::Literal("1.2.156.10197.1.501");
const common::der::Oid kSha1WithRsa = common::der::Oid::Literal("1.2.840.113549.1.1.5");
const common::der::Oid kSha256WithRsa = common::der::Oid::Literal("1.2.840.113549.1.1.11");

const common::der::Oid kSm3 = common::der::Oid::Literal("1.2.156.10197.1.401.1");
const common::der::Oid kSha1 = common::der::Oid::Literal("1.3.14.3.2.26");
const common::der::Oid kSha256 = common::der::Oid::Literal("2.16.840.1.101.3.4.2.1");
const common::der::Oid kMd5 = common::der::Oid::Literal("1.2.840.113549.2.5");

const common::der::Oid kHolderIdExtension = common::der::Oid::Literal("1.2.156.112586.1.4");
const common::der::Oid kTxValidFrom = common::der::Oid::Literal("1.2.156.112586.2.1");
const common::der::Oid kTxValidUntil = common::der::Oid::Literal("1.2.156.112586.2.2");
const common::der::Oid kContentDigest = common::der::Oid::Literal("1.2.156.112586.2.11");
const common::der::Oid kSealAttribute = common::der::Oid::Literal("1.2.156.112586.2.12");
const common::der::Oid kSigningTime = common::der::Oid::Literal("1.2.156.112586.2.14");
const common::der::Oid kTimeStamp = common::der::Oid::Literal("1.2.156.112586.2.15");
const common::der::Oid kAppInfo = common::der::Oid::Literal("1.2.156.112586.2.17");
const common::der::Oid kDocumentName = common::der::Oid::Literal("1.2.156.112586.2.18");
const common::der::Oid kHostInfo = common::der::Oid::Literal("1.2.156.112586.2.19");
const common::der::Oid kSealSoftVersion = common::der::Oid::Literal("1.2.156.112586.2.21");
const common::der::Oid kHandSignPicture = common::der::Oid::Literal("1.2.156.112586.2.38");
const common::der::Oid kHandSignImage = common::der::Oid::Literal("1.2.156.112586.2.38.1");
const common::der::Oid kTextSignPicture = common::der::Oid::Literal("1.2.156.112586.2.39");
const common::der::Oid kTextSignImage = common::der::Oid::Literal("1.2.156.112586.2.39.1");

const common::der::Oid kMessageDigest = common::der::Oid::Literal("1.2.840.113549.1.9.4");
const common::der::Oid kCountry = common::der::Oid::Literal("2.5.4.6");
const common::der::Oid kCommonName = common::der::Oid::Literal("2.5.4.3");
const common::der::Oid kGivenName = common::der::Oid::Literal("2.5.4.42");
const common::der::Oid kTelephone = common::der::Oid::Literal("2.5.4.20");
const common::der::Oid kIdCardNumber = common::der::Oid::Literal("2.5.4.1");

}  // namespace oid

common::SignAlg SignAlgOfOid(const common::der::Oid& o) {
  if (o == oid::kSm2WithSm3) return common::kSignSM3_SM2;
  if (o == oid::kSha1WithRsa) return common::kSignSHA1_RSA;
  if (o == oid::kSha256WithRsa) return common::kSignSHA256_RSA;
  return 0;
}

common::der::Oid OidOfSignAlg(common::SignAlg alg) {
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

common::der::Oid OidOfDigestAlg(common::DigestAlg alg) {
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

}  // namespace mw::seal::asn1
