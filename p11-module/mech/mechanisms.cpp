#include "p11-module/mech/mechanisms.h"

#include <vector>

namespace p11::mech {

uint32_t MapCipherMechanism(CK_MECHANISM_TYPE mechanism) {
  switch (mechanism) {
    case 0x1087: return 0x202;                 // SSF33-CBC
    case 0x1088: return 0x201;                 // SSF33-ECB
    case 0x1089: return 0x402;                 // SM4-CBC
    case 0x1094: return 0x202 | kPaddingFlag;  // SSF33-CBC, padded
    case 0x1095: return 0x401;                 // SM4-ECB
    case 0x1096: return 0x402 | kPaddingFlag;  // SM4-CBC, padded
    case 0x1097: return 0x102;                 // SM1-CBC
    case 0x1098: return 0x101;                 // SM1-ECB
    case 0x1099: return 0x102 | kPaddingFlag;  // SM1-CBC, padded
    default:
      return static_cast<uint32_t>(mechanism - kSkfCipherBase);
  }
}

CK_RV MechanismList(uint32_t mask, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  if (!count) return CKR_ARGUMENTS_BAD;
  static constexpr uint32_t kIds[] = {0x101, 0x102, 0x201, 0x202, 0x401, 0x402};
  std::vector<CK_MECHANISM_TYPE> out;
  for (uint32_t id : kIds) {
    if ((mask & id) != id) continue;
    out.push_back(kSkfCipherBase + id);
    if (id & 0x2) out.push_back(kSkfPaddedBase + id);
  }
  if (list) {
    if (*count < out.size()) {
      *count = out.size();
      return CKR_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < out.size(); ++i) list[i] = out[i];
  }
  *count = out.size();
  return CKR_OK;
}

}  // namespace p11::mech
