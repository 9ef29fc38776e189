#pragma once
// The module's mechanism codes, the mapping of a cipher mechanism to its SKF algorithm, and
// the mechanism list of a slot.

#include <p11-kit/pkcs11.h>

#include <cstdint>

namespace p11::mech {

inline constexpr CK_MECHANISM_TYPE kSm2Decrypt = 0x80020100;
inline constexpr CK_MECHANISM_TYPE kSm2Sm3Sign = 0x80020101;
inline constexpr CK_MECHANISM_TYPE kSm2Sha1Sign = 0x80020102;

inline constexpr CK_MECHANISM_TYPE kSkfCipherBase = 0x80000000;
inline constexpr CK_MECHANISM_TYPE kSkfPaddedBase = 0x81000000;
inline constexpr uint32_t kPaddingFlag = 0x01000000;

// The SKF algorithm id of a cipher mechanism, bit 24 set for padding; 0 for none.
uint32_t MapCipherMechanism(CK_MECHANISM_TYPE mechanism);

// The symmetric mechanisms a capability mask allows, in the standard's list form.
CK_RV MechanismList(uint32_t mask, CK_MECHANISM_TYPE* list, CK_ULONG* count);

}  // namespace p11::mech
