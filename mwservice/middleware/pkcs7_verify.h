#pragma once
// Verification of signed messages over the parsed form, apart from the key middleware's switches,
// so that the fuzz target needs only the codec and the cryptography module.

#include "mwservice/middleware/pkcs7_message.h"

namespace mw::middleware::pkcs7 {

// The digest named by a digest algorithm identifier (SHA-1, SHA-256, SM3 in either form); none
// for any other.
std::optional<crypto::Hash> DigestOf(const common::der::Oid& digestAlgorithm);

// The universal SET over the attributes as received, sorted by their encodings: the bytes that
// a signer's signature covers.
Bytes SignedAttributesSet(const std::vector<Attribute>& attrs);

// Checks every signer of a message and answers its embedded content (empty when detached).
// Data given beside a message that carries content must equal that content.
// allowNegativeSm2: read a negative SM2 r or s as the unsigned value of its bytes.
Result<Bytes> VerifyMessage(ByteView input, ByteView detached, bool allowNegativeSm2);
// The same over a message already read; its certificate list may have been extended.
// One signer against the digest of its data made elsewhere: the message-digest attribute must
// hold it, then the signature over the attributes is checked.
Status VerifySignerDigest(const SignedData& sd, const SignerInfo& si, ByteView digest,
                          bool allowNegativeSm2);
Result<Bytes> VerifySignedData(const SignedData& sd, ByteView detached, bool allowNegativeSm2);

}  // namespace mw::middleware::pkcs7
