#pragma once
// The P11 plug-in's binding to the P11 control: the control instance, the selections kept
// between calls (certificates, device, utility object) and how they are renewed, the one way
// every wrapper calls the control, the shared look-ups, and the event sink with its thread,
// which owns a second instance of the control and delivers its events to the host.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/apartment.h"
#include "platform/automation/automation.h"
#include "platform/automation/variant.h"
#include "plugins/frame/klws.h"
#include "plugins/p11/p11_interfaces.h"

namespace plugins::p11 {

using platform::automation::HRESULT;
using platform::automation::ObjectPtr;
using platform::automation::Variant;

// The event sink handed to the event thread's control: every call of it, whatever the
// operation's name, is one "OnDeviceChange" event to the host's callback. It counts no
// references: the binding deletes it.
class P11CallBack final : public platform::automation::AutomationObject {
 public:
  P11CallBack(const char* context, KLWSCallback callback) { Set(context, callback); }
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  HRESULT Invoke(std::string_view name, std::span<const Variant> args, Variant* result) override;
  // The callback and its context (null kept as ""), replaced while events may be running.
  void Set(const char* context, KLWSCallback callback);

 private:
  std::mutex mu_;
  KLWSCallback callback_ = nullptr;
  std::string context_;
};

class P11Control {
 public:
  // Tries to create the control at once; a failure leaves it to the next call.
  P11Control();
  // Ends the event thread and releases everything the binding holds.
  ~P11Control();
  P11Control(const P11Control&) = delete;
  P11Control& operator=(const P11Control&) = delete;

  // Initialises the thread for controls and creates the control when there is none yet.
  bool EnsureControl();
  // Drops the selections whose device is gone; false when the control reports no device.
  bool RefreshSelections();

  // Each answers the control's result and on failure its error text in msg (errorText and
  // -1 without a control).
  int32_t SelectCert(std::string& msg);
  int32_t SelectSignCert(std::string& msg);
  int32_t SelectCryptCert(std::string& msg);
  int32_t SelectDevice(std::string& msg);
  int32_t UseSignCertByIndex(int32_t index, std::string& msg);
  // Sets currentDevice from currentCert's device, else by asking the person to choose.
  int32_t DeviceOfCurrentSelection(std::string& msg);

  // Serial numbers in the ANSI code page, compared byte for byte; the first equal one wins
  // and a position that cannot be fetched ends the walk. Kind 1 signing, 2 encryption, 3 all.
  ObjectPtr FindDeviceBySN(const std::string& sn);
  ObjectPtr FindCertBySN(const std::string& sn, int kind);
  ObjectPtr FindDeviceOfCertSN(const std::string& sn);

  // The calling thread's error description from the control, in UTF-8, or "" (read once).
  void LastErrorText(std::string& msg);

  // Hands the host's callback to the event thread's sink, starting the thread when there is
  // none; -1 without a control.
  int32_t RegisterCallback(const char* context, KLWSCallback callback);

  // One operation in the way every wrapper calls it: the result is the operation's, msg
  // the control's error text on failure and "" on success; an exception gives -1.
  int32_t Call(const ObjectPtr& object, const Operation& op, std::vector<Variant> args,
               Variant* out, std::string& msg);

  ObjectPtr control;
  std::vector<std::string> packets;  // pending pieces of a large-data signature
  std::string errorText;             // every answer while there is no control
  ObjectPtr currentCert;
  ObjectPtr signCert;
  ObjectPtr encryptCert;
  ObjectPtr utility;
  ObjectPtr currentDevice;

 private:
  // The selection `op` into `into`, released first; refreshSelections first where asked.
  int32_t Select(const Operation& op, bool refresh, ObjectPtr& into, std::vector<Variant> args,
                 std::string& msg);
  void StopEventThread();

  std::unique_ptr<P11CallBack> sink_;
  std::shared_ptr<platform::automation::MessageQueue> eventQueue_;
  std::shared_ptr<std::atomic<bool>> eventThreadDone_;
  std::thread eventThread_;
};

// Runs an operation without the wrappers' error handling; E_POINTER on a null object. The
// thread's earlier error description is dropped first, so that after a failure
// LastErrorText tells of this call alone.
HRESULT Invoke(const ObjectPtr& object, const Operation& op, std::vector<Variant> args = {},
               Variant* out = nullptr);
// Invoke for a call whose failure the caller handles alone: the description it leaves is
// dropped too, so that no later message can take it for its own.
HRESULT InvokeQuietly(const ObjectPtr& object, const Operation& op, std::vector<Variant> args = {},
                      Variant* out = nullptr);

}  // namespace plugins::p11
