// The test controls.
#include "softskf/softskf_control.h"

#include "softskf/exports.h"

using namespace softskf;

extern "C" {

ULONG SoftSKF_Plug(const char* szDevName) {
  return Guard([&]() -> ULONG {
    if (szDevName == nullptr) return SAR_INVALIDPARAMERR;
    if (!PlugDevice(StoreRoot(), szDevName)) return SAR_FAIL;
    WakeWaiters();
    return SAR_OK;
  });
}

ULONG SoftSKF_Unplug(const char* szDevName) {
  return Guard([&]() -> ULONG {
    if (szDevName == nullptr) return SAR_INVALIDPARAMERR;
    if (!UnplugDevice(StoreRoot(), szDevName)) return SAR_FAIL;
    NoteRemoved(szDevName);
    WakeWaiters();
    return SAR_OK;
  });
}

ULONG SoftSKF_SetFault(const char* szFunction, ULONG ulFailCount, ULONG ulErrorCode,
                       ULONG ulDelayMs) {
  return Guard([&]() -> ULONG {
    if (szFunction == nullptr) return SAR_INVALIDPARAMERR;
    SetFault(szFunction, ulFailCount, ulErrorCode, ulDelayMs);
    return SAR_OK;
  });
}

ULONG SoftSKF_SetCannedOutput(const char* szFunction, const BYTE* pbData, ULONG ulDataLen,
                              ULONG ulFlags) {
  return Guard([&]() -> ULONG {
    if (szFunction == nullptr) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr) {
      ClearCanned(szFunction);
      return SAR_OK;
    }
    SetCanned(szFunction, Canned{Bytes(pbData, pbData + ulDataLen), ulFlags});
    return SAR_OK;
  });
}

ULONG SoftSKF_ForgetLogins(const char* szDevName) {
  return Guard([&]() -> ULONG {
    if (szDevName == nullptr) return SAR_INVALIDPARAMERR;
    Access a;
    if (ULONG rv = OpenByName(szDevName, a)) return rv;
    a.dev->logins.clear();
    return SAR_OK;
  });
}

ULONG SoftSKF_ClearFaults(void) {
  return Guard([] {
    ClearFaults();
    return SAR_OK;
  });
}

ULONG SoftSKF_GetJournal(LPSTR szText, ULONG* pulSize) {
  return Guard([&]() -> ULONG {
    std::string text = JournalText();
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return PutBytes(bytes, reinterpret_cast<BYTE*>(szText), pulSize);
  });
}

ULONG SoftSKF_ClearJournal(void) {
  return Guard([] {
    ClearJournal();
    return SAR_OK;
  });
}

ULONG SoftSKF_Reset(void) {
  return Guard([] {
    ResetAll();
    return SAR_OK;
  });
}

ULONG SoftSKF_GetStorePath(LPSTR szPath, ULONG* pulSize) {
  return Guard([&]() -> ULONG {
    const std::string& root = StoreRoot();
    Bytes bytes(root.begin(), root.end());
    bytes.push_back(0);
    return PutBytes(bytes, reinterpret_cast<BYTE*>(szPath), pulSize);
  });
}

}  // extern "C"
