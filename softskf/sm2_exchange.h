// The SM2 key exchange over any curve, so that the published example on the GM/T 0003 test
// curve can pin it; the library uses the SM2 curve through crypto.h.
#pragma once

#include <openssl/ec.h>

#include "softskf/crypto.h"

namespace softskf {

std::optional<Bytes> Sm2ZOn(const EC_GROUP* g, const Bytes& id, const Bytes& x, const Bytes& y);
std::optional<Bytes> Sm2ExchangeKeyOn(const EC_GROUP* g, const Sm2ExchangeSide& own,
                                      const Bytes& peerX, const Bytes& peerY, const Bytes& peerRx,
                                      const Bytes& peerRy, const Bytes& zSponsor,
                                      const Bytes& zResponder, size_t keyLen);

}  // namespace softskf
