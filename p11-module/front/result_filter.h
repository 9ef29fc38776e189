#pragma once
// The answers of the key layers in PKCS#11 terms: SKF result codes (0x0A000000..0x0AFFFFFF)
// become the nearest PKCS#11 result; anything else passes unchanged.

#include <p11-kit/pkcs11.h>

namespace p11::front {

CK_RV MapSkfResult(CK_RV rv);

}  // namespace p11::front
