#pragma once
// The certificates and the device that the p11 set keeps between requests, one set for the
// whole service and every p11 connection: a sign certificate, an encryption certificate, the
// current certificate (the one a page last chose or reused) and a device. All start empty.
//
// A method reaches them only through these functions:
//   - assertSelectCert, assertSelectSignCert, assertSelectCryptCert,
//     assertSelectSignCertFilter and assertSelectDevice: the kept value while it is valid,
//     else a new choice (the only candidate, or the call's chooser among several), which is
//     kept. The sign and encryption functions also make their certificate the current one;
//   - KeepSignCert and KeepDevice: what GetSignCert and GetDevice choose by index;
//   - ResetSelectCert (reset_select.h), after a change of a key's certificates: it empties the
//     three certificate slots, since RegisterMethods enters ClearKeptCerts there.
//
// Valid means that the device still answers for 32 random bytes on the handle the value was
// kept under. A value whose device object has gone since (closed by a removal or a reload,
// or connected again) is invalid without asking the key. Nothing else is tested.
//
// Locks: selectCertLock guards the three certificate slots, selectDeviceLock the device; never
// both at once. A selection function holds its lock for its whole run, the validity test and
// the chooser dialog included, so a second request that needs a choice waits for the user. A
// method uses what it got after the lock is released.
//
// Key events 1 and 2 repair the certificate slots (cleanCertCache): each slot whose serial is
// still listed gets its remembered object back, the others stay empty. The repair runs on a
// task of the p11 set's own, since it waits for selectCertLock.
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/event.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

// The key events the set follows: 1 (inserted) and 2 (removed).
inline constexpr middleware::EventType kKeyEvents[] = {middleware::EventDeviceInsert,
                                                       middleware::EventDeviceRemove};

// The current certificate, chosen among all certificates when none is valid.
Result<middleware::CertPtr> assertSelectCert(const RequestContext& ctx);
// The kept sign certificate, chosen among the sign certificates when none is valid (its log
// lines tell which way it went); it becomes the current certificate.
Result<middleware::CertPtr> assertSelectSignCert(const RequestContext& ctx);
// The same for the encryption certificate.
Result<middleware::CertPtr> assertSelectCryptCert(const RequestContext& ctx);
// As assertSelectSignCert, but a new choice leaves out the certificates of the drivers whose
// DeviceName is one of the ";"-separated names (exact, case-sensitive). A valid kept sign
// certificate is reused whatever the names.
Result<middleware::CertPtr> assertSelectSignCertFilter(const RequestContext& ctx,
                                                       const std::string& deviceNames);
// The kept device, chosen among the devices when none is valid ("没有找到设备" when there is none).
Result<middleware::DevicePtr> assertSelectDevice(const RequestContext& ctx);
// The same choice with nothing kept: the only device, or the call's chooser among several.
Result<middleware::DevicePtr> ChooseDevice(const RequestContext& ctx);

// Keeps cert as the sign and the current certificate, without a validity test.
void KeepSignCert(const middleware::CertPtr& cert);
// Keeps the device and reads its information under selectDeviceLock; the device stays kept
// when the read fails.
Result<middleware::DeviceInfo> KeepDevice(const middleware::DevicePtr& device);

// Empties the three certificate slots; the kept device stays. Entered with AddResetSelectCert
// by RegisterMethods: methods call ResetSelectCert (reset_select.h), not this.
void ClearKeptCerts();

// The repair after key event 1 or 2, run in the calling thread.
void cleanCertCache(middleware::EventType type, const middleware::EventData& data);
// Subscribes cleanCertCache to events 1 and 2, running it on the set's own task, which it
// starts; again, it subscribes once all the same.
void StartCleanCertCache();
// Ends the subscription and the task: queued repairs are dropped, a running one is waited for.
void StopCleanCertCache();
// Waits until the repairs handed to the task so far have run.
void WaitCleanCertCache();

// What is kept now, unchecked (tests), and a fresh start with all four slots empty.
struct KeptSelections {
  middleware::CertPtr sign;
  middleware::CertPtr crypt;
  middleware::CertPtr current;
  middleware::DevicePtr device;
};
KeptSelections KeptSelectionsForTesting();
void ClearKeptSelectionsForTesting();

}  // namespace mw::ws::handler::p11
