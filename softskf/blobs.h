// Conversions between OpenSSL keys and the GM/T 0016 records.
#pragma once

#include <optional>

#include "base/skf/skf_api.h"
#include "softskf/crypto.h"

namespace softskf {

void EccBlobOf(EVP_PKEY* key, ECCPUBLICKEYBLOB& blob);
PKey KeyFromEccBlob(const ECCPUBLICKEYBLOB& blob);
PKey KeyFromEccPrivateBlob(const ECCPRIVATEKEYBLOB& blob);
void RsaBlobOf(EVP_PKEY* key, RSAPUBLICKEYBLOB& blob);
PKey KeyFromRsaBlob(const RSAPUBLICKEYBLOB& blob);
bool RsaPrivateBlobOf(EVP_PKEY* key, RSAPRIVATEKEYBLOB& blob);
PKey KeyFromRsaPrivateBlob(const RSAPRIVATEKEYBLOB& blob);

// The caller's blob must have room for 164 + cipher length bytes.
void CipherToBlob(const Sm2Cipher& c, ECCCIPHERBLOB& blob);
Sm2Cipher BlobToCipher(const ECCCIPHERBLOB& blob);

void SignatureToBlob(const Bytes& r, const Bytes& s, ECCSIGNATUREBLOB& blob);
void BlobToSignature(const ECCSIGNATUREBLOB& blob, Bytes& r, Bytes& s);

// The 32-byte tail of a 64-byte field; nullopt when the head is not zero.
std::optional<Bytes> Tail32(const BYTE* field64);

}  // namespace softskf
