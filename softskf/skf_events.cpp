// The device-event wait; left out of the build without it.
#include "softskf/exports.h"

using namespace softskf;

extern "C" {

ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  SKF_ENTER(("size", pulDevNameLen != nullptr ? *pulDevNameLen : 0));
  return Guard([&]() -> ULONG {
    if (szDevName == nullptr || pulDevNameLen == nullptr || pulEvent == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    if (auto c = CannedSafe("SKF_WaitForDevEvent")) {
      *pulEvent = SKF_DEV_EVENT_ARRIVAL;
      return PutCanned(*c, reinterpret_cast<BYTE*>(szDevName), pulDevNameLen);
    }
    std::string name;
    ULONG event = 0;
    ULONG rv = WaitForEvent(*pulDevNameLen, name, event);
    if (rv == SAR_BUFFER_TOO_SMALL) *pulDevNameLen = static_cast<ULONG>(name.size() + 1);
    if (rv != SAR_OK) return rv;
    std::memcpy(szDevName, name.c_str(), name.size() + 1);
    *pulDevNameLen = static_cast<ULONG>(name.size());
    *pulEvent = event;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_CancelWaitForDevEvent(void) {
  SKF_ENTER(());
  return Guard([] {
    CancelWait();
    return SAR_OK;
  });
}

}  // extern "C"
