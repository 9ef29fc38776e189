#pragma once
// The key blobs the module's objects carry, in the SKF layouts (little-endian bit length,
// coordinates right-aligned in 64-byte fields): the 132-byte public key, the 68-byte private
// key and the enveloped key pair. Every reader checks the length before it reads a field: the
// values come from callers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace p11::keystore {

using Bytes = std::vector<uint8_t>;
using Bytes32 = std::array<uint8_t, 32>;

inline constexpr size_t kPublicBlobSize = 132;
inline constexpr size_t kPrivateBlobSize = 68;
// Version, algorithm, bits, encrypted key (64), public key (132), cipher X, Y (64 each), hash
// (32), cipher length: the cipher text starts here.
inline constexpr size_t kEnvelopedHeaderSize = 372;

struct Point {
  Bytes32 x{}, y{};
  bool operator==(const Point&) const = default;
};

Bytes PublicBlob(const Point& p);
Bytes PrivateBlob(const Bytes32& d);
// The point of a 132-byte blob; none for any other length.
std::optional<Point> ReadPublicBlob(std::span<const uint8_t> blob);
// The scalar of a 68-byte blob; none for any other length.
std::optional<Bytes32> ReadPrivateBlob(std::span<const uint8_t> blob);

struct EnvelopedKey {
  uint32_t version = 0, algorithm = 0, bits = 0;
  Bytes32 encryptedKey{};  // the last 32 bytes of its 64-byte field
  Point publicKey;
  Point cipherPoint;  // C1 of the SM2 cipher
  Bytes32 hash{};     // C3
  Bytes cipher;       // C2
};

// The fields of an enveloped key blob: at least the header, and a cipher length that fits the
// bytes after it (trailing bytes are ignored).
std::optional<EnvelopedKey> ReadEnvelopedBlob(std::span<const uint8_t> blob);

// The SM2 cipher of an enveloped key as the DER SEQUENCE { INTEGER x, INTEGER y, OCTET STRING
// hash, OCTET STRING cipher } that OpenSSL opens: x and y as proper INTEGERs (no leading
// zeros, a zero byte before a high bit).
Bytes Sm2CipherDer(const EnvelopedKey& key);

// The subject key of a DER certificate when it is a 65-byte uncompressed point.
std::optional<Point> CertificatePoint(std::span<const uint8_t> der);

}  // namespace p11::keystore
