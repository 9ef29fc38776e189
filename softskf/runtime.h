// The library's run-time state: the store root, open handles, per-device caches with their
// login state, the device-event queue, and the test controls (faults, canned output, journal).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "base/skf/skf_api.h"
#include "softskf/store.h"

namespace softskf {

// Key: a session key; Agreement: the sponsor's half of an SM2 key agreement; Hash and Mac:
// a running digest or MAC.
enum class HandleType { Dev, App, Container, Key, Agreement, Hash, Mac };

struct SessionKeyState;
struct AgreementState;
struct HashState;
struct MacState;

struct Handle {
  HandleType type = HandleType::Dev;
  std::string dev;
  std::string app;
  std::string container;
  uint64_t epoch = 0;  // device insertion the handle belongs to
  uintptr_t root = 0;  // the device handle it was opened under
  bool devAuthed = false;
  // The last random bytes given out on a device handle; on an application handle, the last
  // unblock challenge.
  Bytes challenge;
  std::shared_ptr<SessionKeyState> key;
  std::shared_ptr<AgreementState> agreement;
  std::shared_ptr<HashState> hash;
  std::shared_ptr<MacState> mac;
};

struct LoginState {
  bool user = false;
  bool admin = false;
};

// One device as this process sees it; `mu` guards every field.
struct DeviceRt {
  std::mutex mu;
  std::string name;
  uint64_t epoch = 1;
  bool loaded = false;
  FileSig sig;
  DeviceData data;
  std::map<std::string, LoginState> logins;
  // Parsed private keys of `data` by their PEM text (parsing is most of a signature's time);
  // emptied whenever `data` is read again or written.
  std::map<std::string, PKey> keys;
};

const std::string& StoreRoot();

// Handles. New* return the handle value; Find copies the record out.
HANDLE NewHandle(Handle h);
std::optional<Handle> FindHandle(HANDLE h);
bool UpdateHandle(HANDLE h, const std::function<void(Handle&)>& edit);
bool CloseHandleOf(HANDLE h, HandleType type);

std::shared_ptr<DeviceRt> Device(const std::string& name);
// A removal was seen: the device's logins end and its open handles become stale.
void NoteRemoved(const std::string& name);

// A device locked and fresh from its store, with the objects a handle names.
struct Access {
  std::shared_ptr<DeviceRt> dev;
  std::unique_lock<std::mutex> lock;
  Handle handle;
  AppEntry* app = nullptr;
  ContainerEntry* container = nullptr;
  LoginState* login = nullptr;

  DeviceData& data() { return dev->data; }
  // Writes the device back; SAR_OK or an SKF code.
  ULONG Save();
  // The private key of a key pair of this device, parsed once while its file stays the same;
  // nullptr when the PEM does not parse.
  PKey PrivateKey(const KeyEntry& k);
};

// Resolves `h` as a handle of `type` (or of a more specific one where `type` is Dev) and locks
// its device. Returns SAR_OK and fills `out`, or the SKF code of the failure.
ULONG Open(HANDLE h, HandleType type, Access& out);
// The same for a handle record already found (a session key's or agreement's, opened as the
// device or container it was made under).
ULONG OpenRecord(const Handle& rec, HandleType as, Access& out);
// The same for a device by name, with no handle.
ULONG OpenByName(const std::string& name, Access& out);

// Device-event wait.
// Blocks until a device event, a cancel or a reset; an event whose name and closing zero do
// not fit into `capacity` bytes is left queued and answered with SAR_BUFFER_TOO_SMALL.
ULONG WaitForEvent(size_t capacity, std::string& name, ULONG& event);
void CancelWait();
void WakeWaiters();

// Test controls.
struct Canned {
  Bytes data;
  ULONG flags = 0;
};
// Journal line and fault check at the start of an export; non-zero: return that code.
ULONG Enter(const char* function, const std::string& args);
std::optional<Canned> CannedFor(const char* function);
void SetFault(const std::string& function, ULONG failCount, ULONG code, ULONG delayMs);
void SetCanned(const std::string& function, Canned canned);
void ClearCanned(const std::string& function);
void ClearFaults();
std::string JournalText();
void ClearJournal();
void ResetAll();

// Runs an export body; an escaping exception becomes SAR_UNKNOWNERR.
ULONG Guard(const std::function<ULONG()>& body);

// "key=value" pairs for journal lines; handles are written in hex.
class Args {
 public:
  Args& operator()() { return *this; }
  template <typename T>
  Args& operator()(const char* key, const T& value) {
    if (!first_) out_ << ' ';
    first_ = false;
    out_ << key << '=';
    Put(value);
    return *this;
  }
  std::string str() const { return out_.str(); }

 private:
  void Put(const void* p) {
    out_ << "0x" << std::hex << reinterpret_cast<uintptr_t>(p) << std::dec;
  }
  void Put(const char* s) { out_ << (s != nullptr ? s : "(null)"); }
  void Put(char* s) { Put(static_cast<const char*>(s)); }
  template <typename T>
  void Put(const T& v) {
    out_ << v;
  }
  std::ostringstream out_;
  bool first_ = true;
};

// Output helpers that follow GM/T 0016: a null buffer asks for the size; a buffer whose
// length word is too small gets SAR_BUFFER_TOO_SMALL and the size needed.
ULONG PutBytes(const Bytes& data, BYTE* out, ULONG* outLen);
ULONG PutNameList(const std::vector<std::string>& names, LPSTR out, ULONG* outLen);
// Canned output in place of the real one (see softskf_control.h for the flags).
ULONG PutCanned(const Canned& c, BYTE* out, ULONG* outLen);
void PutCannedRecord(const Canned& c, void* record, size_t size);

}  // namespace softskf
