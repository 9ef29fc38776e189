#pragma once
// The module's own entries beside the standard PKCS#11 ones: the two soft-device calls that
// follow the standard's 68 entries in the function list.

#include <p11-kit/pkcs11.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes a new soft device; its folder name (36 characters and a zero) goes to name, which
// holds at least 37 bytes, and its length to length. 0, or 0x80004005 on any failure.
typedef CK_RV (*CK_C_CreateSoftDevice)(char* name, CK_ULONG* length);
// Deletes the soft devices without a key store and signing certificate. Answers 0.
typedef CK_RV (*CK_C_RemoveEmptySoftDevice)(void);

CK_RV C_CreateSoftDevice(char* name, CK_ULONG* length);
CK_RV C_RemoveEmptySoftDevice(void);

// What C_GetFunctionList hands out: the standard list, then the two entries above.
struct zavro_function_list {
  CK_FUNCTION_LIST standard;
  CK_C_CreateSoftDevice C_CreateSoftDevice;
  CK_C_RemoveEmptySoftDevice C_RemoveEmptySoftDevice;
};

#ifdef __cplusplus
}
#endif
