#include "p11-module/keystore/blobs.h"

#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace p11::keystore {
namespace {

constexpr size_t kField = 64;

void PutU32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(std::span<const uint8_t> in, size_t at) {
  return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

// The last 32 bytes of the 64-byte field at `at`.
Bytes32 Tail(std::span<const uint8_t> in, size_t at) {
  Bytes32 out;
  std::memcpy(out.data(), in.data() + at + kField - 32, 32);
  return out;
}

Point PointAt(std::span<const uint8_t> in, size_t at) {
  return {Tail(in, at), Tail(in, at + kField)};
}

void PutLength(Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xFF) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
}

void PutTlv(Bytes& out, uint8_t tag, std::span<const uint8_t> content) {
  out.push_back(tag);
  PutLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

// A non-negative INTEGER of big-endian bytes.
void PutInteger(Bytes& out, std::span<const uint8_t> value) {
  size_t skip = 0;
  while (skip + 1 < value.size() && value[skip] == 0) ++skip;
  Bytes content;
  if (value[skip] & 0x80) content.push_back(0);
  content.insert(content.end(), value.begin() + static_cast<long>(skip), value.end());
  PutTlv(out, 0x02, content);
}

}  // namespace

Bytes PublicBlob(const Point& p) {
  Bytes out(kPublicBlobSize, 0);
  PutU32(out, 0, 256);
  std::memcpy(out.data() + 4 + kField - 32, p.x.data(), 32);
  std::memcpy(out.data() + 4 + 2 * kField - 32, p.y.data(), 32);
  return out;
}

Bytes PrivateBlob(const Bytes32& d) {
  Bytes out(kPrivateBlobSize, 0);
  PutU32(out, 0, 256);
  std::memcpy(out.data() + 4 + kField - 32, d.data(), 32);
  return out;
}

std::optional<Point> ReadPublicBlob(std::span<const uint8_t> blob) {
  if (blob.size() != kPublicBlobSize) return std::nullopt;
  return PointAt(blob, 4);
}

std::optional<Bytes32> ReadPrivateBlob(std::span<const uint8_t> blob) {
  if (blob.size() != kPrivateBlobSize) return std::nullopt;
  return Tail(blob, 4);
}

std::optional<EnvelopedKey> ReadEnvelopedBlob(std::span<const uint8_t> blob) {
  if (blob.size() < kEnvelopedHeaderSize) return std::nullopt;
  const uint32_t cipherLen = GetU32(blob, 368);
  if (cipherLen > blob.size() - kEnvelopedHeaderSize) return std::nullopt;
  EnvelopedKey k;
  k.version = GetU32(blob, 0);
  k.algorithm = GetU32(blob, 4);
  k.bits = GetU32(blob, 8);
  k.encryptedKey = Tail(blob, 12);
  auto pub = ReadPublicBlob(blob.subspan(76, kPublicBlobSize));
  k.publicKey = *pub;
  k.cipherPoint = PointAt(blob, 208);
  std::memcpy(k.hash.data(), blob.data() + 336, 32);
  k.cipher.assign(blob.begin() + kEnvelopedHeaderSize,
                  blob.begin() + static_cast<long>(kEnvelopedHeaderSize + cipherLen));
  return k;
}

Bytes Sm2CipherDer(const EnvelopedKey& key) {
  Bytes body;
  PutInteger(body, key.cipherPoint.x);
  PutInteger(body, key.cipherPoint.y);
  PutTlv(body, 0x04, key.hash);
  PutTlv(body, 0x04, key.cipher);
  Bytes out;
  PutTlv(out, 0x30, body);
  return out;
}

std::optional<Point> CertificatePoint(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert) return std::nullopt;
  const unsigned char* key = nullptr;
  int len = 0;
  if (X509_PUBKEY_get0_param(nullptr, &key, &len, nullptr, X509_get_X509_PUBKEY(cert.get())) != 1 ||
      len != 65 || key[0] != 0x04)
    return std::nullopt;
  Point out;
  std::memcpy(out.x.data(), key + 1, 32);
  std::memcpy(out.y.data(), key + 33, 32);
  return out;
}

}  // namespace p11::keystore
