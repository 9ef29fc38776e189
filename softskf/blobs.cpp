#include "softskf/blobs.h"

#include <algorithm>
#include <cstring>

namespace softskf {

std::optional<Bytes> Tail32(const BYTE* field64) {
  if (std::any_of(field64, field64 + 32, [](BYTE b) { return b != 0; })) return std::nullopt;
  return Bytes(field64 + 32, field64 + 64);
}

void EccBlobOf(EVP_PKEY* key, ECCPUBLICKEYBLOB& blob) {
  std::memset(&blob, 0, sizeof blob);
  Bytes x, y;
  if (!Sm2PublicXY(key, x, y)) return;
  blob.BitLen = 256;
  PutField(blob.XCoordinate, sizeof blob.XCoordinate, x);
  PutField(blob.YCoordinate, sizeof blob.YCoordinate, y);
}

PKey KeyFromEccBlob(const ECCPUBLICKEYBLOB& blob) {
  if (blob.BitLen != 256) return nullptr;
  auto x = Tail32(blob.XCoordinate);
  auto y = Tail32(blob.YCoordinate);
  if (!x || !y) return nullptr;
  return Sm2PublicFromXY(*x, *y);
}

PKey KeyFromEccPrivateBlob(const ECCPRIVATEKEYBLOB& blob) {
  if (blob.BitLen != 256) return nullptr;
  auto d = Tail32(blob.PrivateKey);
  if (!d) return nullptr;
  return Sm2PrivateFromScalar(*d);
}

void RsaBlobOf(EVP_PKEY* key, RSAPUBLICKEYBLOB& blob) {
  std::memset(&blob, 0, sizeof blob);
  Bytes n, e;
  if (!RsaPublic(key, n, e) || n.size() > MAX_RSA_MODULUS_LEN || e.size() > MAX_RSA_EXPONENT_LEN) {
    return;
  }
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(key));
  PutField(blob.Modulus, sizeof blob.Modulus, n);
  PutField(blob.PublicExponent, sizeof blob.PublicExponent, e);
}

PKey KeyFromRsaBlob(const RSAPUBLICKEYBLOB& blob) {
  if (blob.BitLen == 0 || blob.BitLen > 8 * MAX_RSA_MODULUS_LEN || blob.BitLen % 8 != 0) {
    return nullptr;
  }
  const size_t bytes = blob.BitLen / 8;
  Bytes n(blob.Modulus + MAX_RSA_MODULUS_LEN - bytes, blob.Modulus + MAX_RSA_MODULUS_LEN);
  Bytes e(blob.PublicExponent, blob.PublicExponent + MAX_RSA_EXPONENT_LEN);
  return RsaPublicFromParts(n, e);
}

namespace {

// The fields of the private-key record in the order of RsaParts, with their sizes.
struct PrivateField {
  Bytes RsaParts::*part;
  size_t offset, size;
};
const PrivateField kPrivateFields[] = {
    {&RsaParts::n, offsetof(RSAPRIVATEKEYBLOB, Modulus), MAX_RSA_MODULUS_LEN},
    {&RsaParts::e, offsetof(RSAPRIVATEKEYBLOB, PublicExponent), MAX_RSA_EXPONENT_LEN},
    {&RsaParts::d, offsetof(RSAPRIVATEKEYBLOB, PrivateExponent), MAX_RSA_MODULUS_LEN},
    {&RsaParts::p, offsetof(RSAPRIVATEKEYBLOB, Prime1), MAX_RSA_MODULUS_LEN / 2},
    {&RsaParts::q, offsetof(RSAPRIVATEKEYBLOB, Prime2), MAX_RSA_MODULUS_LEN / 2},
    {&RsaParts::dp, offsetof(RSAPRIVATEKEYBLOB, Prime1Exponent), MAX_RSA_MODULUS_LEN / 2},
    {&RsaParts::dq, offsetof(RSAPRIVATEKEYBLOB, Prime2Exponent), MAX_RSA_MODULUS_LEN / 2},
    {&RsaParts::qinv, offsetof(RSAPRIVATEKEYBLOB, Coefficient), MAX_RSA_MODULUS_LEN / 2},
};

}  // namespace

bool RsaPrivateBlobOf(EVP_PKEY* key, RSAPRIVATEKEYBLOB& blob) {
  std::memset(&blob, 0, sizeof blob);
  RsaParts parts;
  if (!RsaPrivateParts(key, parts)) return false;
  auto* base = reinterpret_cast<uint8_t*>(&blob);
  for (const auto& f : kPrivateFields) {
    if ((parts.*f.part).size() > f.size) return false;
    PutField(base + f.offset, f.size, parts.*f.part);
  }
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(key));
  return true;
}

PKey KeyFromRsaPrivateBlob(const RSAPRIVATEKEYBLOB& blob) {
  if (blob.BitLen != 1024 && blob.BitLen != 2048) return nullptr;
  RsaParts parts;
  const auto* base = reinterpret_cast<const uint8_t*>(&blob);
  for (const auto& f : kPrivateFields) {
    parts.*f.part = StripLeadingZeros(base + f.offset, f.size);
  }
  PKey key = RsaPrivateFromParts(parts);
  if (key && static_cast<ULONG>(EVP_PKEY_get_bits(key.get())) != blob.BitLen) return nullptr;
  return key;
}

void CipherToBlob(const Sm2Cipher& c, ECCCIPHERBLOB& blob) {
  std::memset(&blob, 0, offsetof(ECCCIPHERBLOB, Cipher));
  PutField(blob.XCoordinate, sizeof blob.XCoordinate, c.x);
  PutField(blob.YCoordinate, sizeof blob.YCoordinate, c.y);
  std::memcpy(blob.HASH, c.hash.data(), std::min<size_t>(c.hash.size(), sizeof blob.HASH));
  blob.CipherLen = static_cast<ULONG>(c.cipher.size());
  if (!c.cipher.empty()) std::memcpy(blob.Cipher, c.cipher.data(), c.cipher.size());
}

Sm2Cipher BlobToCipher(const ECCCIPHERBLOB& blob) {
  Sm2Cipher c;
  c.x.assign(blob.XCoordinate + 32, blob.XCoordinate + 64);
  c.y.assign(blob.YCoordinate + 32, blob.YCoordinate + 64);
  c.hash.assign(blob.HASH, blob.HASH + sizeof blob.HASH);
  c.cipher.assign(blob.Cipher, blob.Cipher + blob.CipherLen);
  return c;
}

void SignatureToBlob(const Bytes& r, const Bytes& s, ECCSIGNATUREBLOB& blob) {
  PutField(blob.r, sizeof blob.r, r);
  PutField(blob.s, sizeof blob.s, s);
}

void BlobToSignature(const ECCSIGNATUREBLOB& blob, Bytes& r, Bytes& s) {
  r = StripLeadingZeros(blob.r, sizeof blob.r);
  s = StripLeadingZeros(blob.s, sizeof blob.s);
}

}  // namespace softskf
