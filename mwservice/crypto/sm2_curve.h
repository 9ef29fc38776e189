#pragma once
// Private to this module: the Z value over any curve's parameters, so that the published
// example on the GM/T 0003 test curve can pin it.

#include <array>
#include <cstdint>

#include "base/crypto/sm2.h"
#include "mwservice/crypto/crypto.h"

namespace mw::crypto {

using CurveParams = base::crypto::Sm2Curve;

// The parameters of the SM2 curve, read once from OpenSSL's group.
using base::crypto::Sm2CurveParams;

Result<std::array<uint8_t, 32>> ZOnCurve(const CurveParams& curve, const Sm2Point& pub,
                                         ByteView id);

}  // namespace mw::crypto
