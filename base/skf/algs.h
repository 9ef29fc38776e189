#pragma once
// What the SKF algorithm ids say of themselves, for every program that speaks SKF.

#include "base/skf/skf_api.h"

namespace base::skf {

// The block ciphers a session key of SKF may serve: SM1, SSF33 and SM4, each in ECB or CBC.
inline bool IsSessionCipher(ULONG algId) {
  switch (algId) {
    case SGD_SM1_ECB:
    case SGD_SM1_CBC:
    case SGD_SSF33_ECB:
    case SGD_SSF33_CBC:
    case SGD_SM4_ECB:
    case SGD_SM4_CBC:
      return true;
    default:
      return false;
  }
}

}  // namespace base::skf
