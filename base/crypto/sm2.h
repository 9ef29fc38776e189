#pragma once
// The SM2 Z value of GM/T 0003 (the signer's hash of its id, the curve and its public point)
// written once, for the service, the PKCS#11 module and the soft key.

#include <openssl/ec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace base::crypto {

// ENTL is two bytes of bits: an id of more bytes has no Z.
inline constexpr size_t kMaxSm2IdBytes = 8191;

struct Sm2Curve {
  std::array<uint8_t, 32> a{}, b{}, gx{}, gy{};
};

// The coefficients and base point of a prime curve, none when the group gives none.
std::optional<Sm2Curve> CurveOf(const EC_GROUP* group);
// The SM2 curve's, read once from OpenSSL's group.
const Sm2Curve& Sm2CurveParams();

// Z = SM3(ENTL ‖ ID ‖ a ‖ b ‖ xG ‖ yG ‖ x ‖ y), the id and the coordinates hashed as given (the
// caller holds the id to kMaxSm2IdBytes).
std::array<uint8_t, 32> Sm2Z(const Sm2Curve& curve, std::span<const uint8_t> id,
                             std::span<const uint8_t> x, std::span<const uint8_t> y);

}  // namespace base::crypto
