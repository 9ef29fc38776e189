#pragma once
// The SKF back end: the vendor libraries listed under "SOFTWARE\Zavro\SkfLib" (the current
// user's, then the machine's), the devices they show under the module's own names
// ("zavro usbkey N"), one device-event thread per library, and the calls the mechanisms make
// through container and key references. SKF devices are not slots.
//
// The libraries are loaded once, before the first call that resolves a reference; Stop
// cancels the waits, joins the threads, disconnects the devices and closes the libraries, and
// so does the exit of a process that never stops it, before the libraries' statics go. A wait
// that does not return keeps its library mapped. The lists are guarded by one lock, which
// the device-event threads take too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/skf/skf_api.h"
#include "p11-module/skf/skf_library.h"

namespace p11::skf {

// The last device change: 1 inserted, 2 removed, 0 none since the start.
struct DeviceEvent {
  uint32_t type = 0;
  std::string name;  // the module's device name
  uint64_t sequence = 0;
};

class BackEnd {
 public:
  using LogFn = std::function<void(const std::string&)>;
  explicit BackEnd(LogFn log);
  ~BackEnd();
  BackEnd(const BackEnd&) = delete;
  BackEnd& operator=(const BackEnd&) = delete;

  // Loads the listed libraries and their devices; only the first call does anything.
  void Start();
  // Ends the threads (a stuck one within the wait limit keeps its library), releases the
  // devices and closes the libraries. Start does not run again afterwards.
  void Stop();

  // The module names of the connected devices, in list order.
  std::vector<std::string> DeviceNames() const;
  size_t LibraryCount() const;
  // The device-event record once its sequence passes `after`, or as it stands at the limit.
  DeviceEvent WaitEvent(uint64_t after, std::chrono::milliseconds limit) const;

  // Calls through references; an unknown one answers SAR_INVALIDPARAMERR without a call.
  ULONG RsaSign(uintptr_t container, const BYTE* data, ULONG len, BYTE* sig, ULONG* sigLen);
  ULONG EncryptInit(uintptr_t key, const BLOCKCIPHERPARAM& param);
  ULONG Encrypt(uintptr_t key, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen);
  ULONG EncryptUpdate(uintptr_t key, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen);
  ULONG EncryptFinal(uintptr_t key, BYTE* out, ULONG* outLen);
  ULONG DecryptInit(uintptr_t key, const BLOCKCIPHERPARAM& param);
  ULONG Decrypt(uintptr_t key, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen);
  ULONG CloseKey(uintptr_t key);

  // How long Stop waits for a device-event thread.
  static std::chrono::milliseconds StopLimit;

  struct State;

 private:
  template <class F>
  ULONG OnKey(uintptr_t ref, F&& f);

  std::shared_ptr<State> state_;
  std::once_flag started_;
};

}  // namespace p11::skf
