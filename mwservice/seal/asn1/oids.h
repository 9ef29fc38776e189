#pragma once
// The object identifiers of every seal and seal-signature format, in one table.

#include "mwservice/common/alg.h"
#include "mwservice/common/der/oid.h"

namespace mw::seal::asn1 {

namespace oid {

// Signature algorithms.
extern const common::der::Oid kSm2WithSm3;     // 1.2.156.10197.1.501
extern const common::der::Oid kSha1WithRsa;    // 1.2.840.113549.1.1.5
extern const common::der::Oid kSha256WithRsa;  // 1.2.840.113549.1.1.11

// Digest algorithms as a content digest names them.
extern const common::der::Oid kSm3;     // 1.2.156.10197.1.401.1, with seven arcs
extern const common::der::Oid kSha1;    // 1.3.14.3.2.26, also the TX seal's signature algorithm
extern const common::der::Oid kSha256;  // 2.16.840.1.101.3.4.2.1
extern const common::der::Oid kMd5;     // 1.2.840.113549.2.5

// The issuer's private arc 1.2.156.112586.
extern const common::der::Oid
    kHolderIdExtension;                        // .1.4, the certificate extension of binding type 4
extern const common::der::Oid kTxValidFrom;    // .2.1, first day of validity
extern const common::der::Oid kTxValidUntil;   // .2.2, first day no longer valid
extern const common::der::Oid kContentDigest;  // .2.11
extern const common::der::Oid kSealAttribute;  // .2.12, the seal's whole DER
extern const common::der::Oid kSigningTime;    // .2.14
extern const common::der::Oid kTimeStamp;      // .2.15, an RFC 3161 response
extern const common::der::Oid kAppInfo;        // .2.17
extern const common::der::Oid kDocumentName;   // .2.18
extern const common::der::Oid kHostInfo;       // .2.19
extern const common::der::Oid kSealSoftVersion;  // .2.21
extern const common::der::Oid kHandSignPicture;  // .2.38
extern const common::der::Oid kHandSignImage;    // .2.38.1
extern const common::der::Oid kTextSignPicture;  // .2.39
extern const common::der::Oid kTextSignImage;    // .2.39.1

// Standard identifiers.
extern const common::der::Oid kMessageDigest;  // 1.2.840.113549.1.9.4
extern const common::der::Oid kCountry;        // 2.5.4.6
extern const common::der::Oid kCommonName;     // 2.5.4.3
extern const common::der::Oid kGivenName;      // 2.5.4.42
extern const common::der::Oid kTelephone;      // 2.5.4.20
extern const common::der::Oid
    kIdCardNumber;  // 2.5.4.1, where the holder's identity-card number goes

}  // namespace oid

// The signature algorithm code of an identifier; 0 for one outside the table.
common::SignAlg SignAlgOfOid(const common::der::Oid& o);
// The identifier of a code; an empty Oid for a code outside the table.
common::der::Oid OidOfSignAlg(common::SignAlg alg);
common::der::Oid OidOfDigestAlg(common::DigestAlg alg);

}  // namespace mw::seal::asn1
