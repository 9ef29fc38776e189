/*
 * Test controls of the soft key library, exported beside the SKF functions.
 * Tests resolve them with dlsym like the SKF functions; every one returns an SKF code.
 */
#ifndef SOFTSKF_SOFTSKF_CONTROL_H
#define SOFTSKF_SOFTSKF_CONTROL_H

#include "base/skf/skf_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fail every call of a function until the fault is cleared. */
#define SOFTSKF_FAIL_ALWAYS 0xFFFFFFFFu

/* Canned output flag: report the canned length even when the caller's buffer is smaller,
 * fill only what fits and answer SAR_OK, as a misbehaving library would. */
#define SOFTSKF_CANNED_OVERSTATE 0x1u

/* Inserts (plugs) or removes (unplugs) a device of the store by moving its folder. */
ULONG SoftSKF_Plug(const char* szDevName);
ULONG SoftSKF_Unplug(const char* szDevName);

/* The next ulFailCount calls of szFunction (an export name such as "SKF_VerifyPIN") answer
 * ulErrorCode; every call of it first sleeps ulDelayMs. All zero clears that function's fault. */
ULONG SoftSKF_SetFault(const char* szFunction, ULONG ulFailCount, ULONG ulErrorCode,
                       ULONG ulDelayMs);

/* Calls of szFunction answer SAR_OK with these bytes as their output (the buffer, the name
 * list or the record it fills), without touching the key. A null pbData clears it. */
ULONG SoftSKF_SetCannedOutput(const char* szFunction, const BYTE* pbData, ULONG ulDataLen,
                              ULONG ulFlags);

/* Ends every login on the present device in this process, as a key does that drops its
 * security state by itself; handles stay open. SAR_DEVICE_REMOVED when it is not present. */
ULONG SoftSKF_ForgetLogins(const char* szDevName);

/* Clears every fault and canned output. */
ULONG SoftSKF_ClearFaults(void);

/* The journal: one line per call, "<function> <name>=<value> ...", with no secret argument
 * (PINs, authentication data and keys are never written). Size query as in GM/T 0016. */
ULONG SoftSKF_GetJournal(LPSTR szText, ULONG* pulSize);
ULONG SoftSKF_ClearJournal(void);

/* Forgets every handle, login, pending event, fault, canned output and journal line, and
 * takes the devices now present as the known ones. */
ULONG SoftSKF_Reset(void);

/* The store folder in use. Size query as in GM/T 0016. */
ULONG SoftSKF_GetStorePath(LPSTR szPath, ULONG* pulSize);

#ifdef __cplusplus
}
#endif

#endif /* SOFTSKF_SOFTSKF_CONTROL_H */
