#include "softskf/runtime.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <thread>
#include <vector>

namespace softskf {
namespace {

std::string LibraryDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryDir), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct Handles {
  std::mutex mu;
  std::map<uintptr_t, Handle> table;
  uintptr_t next = 0x5000;
  std::map<std::string, std::shared_ptr<DeviceRt>> devices;
};

Handles& H() {
  static Handles h;
  return h;
}

struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> known;
  std::deque<std::pair<std::string, ULONG>> queue;
  uint64_t cancelGen = 0;
  bool cancelPending = false;
  int waiters = 0;
  bool started = false;
};

Events& E() {
  static Events e;
  return e;
}

struct Fault {
  ULONG failLeft = 0;
  ULONG code = 0;
  ULONG delayMs = 0;
};

struct Controls {
  std::mutex mu;
  std::map<std::string, Fault> faults;
  std::map<std::string, Canned> canned;
  std::deque<std::string> journal;
};

Controls& C() {
  static Controls c;
  return c;
}

constexpr size_t kJournalMax = 20000;

void NoteRemovedLocked(DeviceRt& d) {
  d.epoch++;
  d.logins.clear();
  d.loaded = false;
  d.keys.clear();
}

// Compares the present devices with the known ones and queues the differences.
void ScanLocked(Events& e) {
  std::vector<std::string> now = ListPresent(StoreRoot());
  for (const auto& name : e.known) {
    if (!std::binary_search(now.begin(), now.end(), name)) {
      e.queue.emplace_back(name, SKF_DEV_EVENT_REMOVAL);
      NoteRemoved(name);
    }
  }
  for (const auto& name : now) {
    if (!std::binary_search(e.known.begin(), e.known.end(), name)) {
      e.queue.emplace_back(name, SKF_DEV_EVENT_ARRIVAL);
    }
  }
  e.known = std::move(now);
}

void StartEvents() {
  Events& e = E();
  std::lock_guard lock(e.mu);
  if (!e.started) {
    e.known = ListPresent(StoreRoot());
    e.started = true;
  }
}

// The devices present when the library is loaded are the known ones: only later changes
// are events.
__attribute__((constructor)) void OnLoad() { StartEvents(); }

}  // namespace

const std::string& StoreRoot() {
  static const std::string root = ResolveStoreRoot(LibraryDir());
  return root;
}

HANDLE NewHandle(Handle h) {
  Handles& s = H();
  std::lock_guard lock(s.mu);
  uintptr_t id = s.next;
  s.next += 0x10;
  if (h.type == HandleType::Dev) h.root = id;
  s.table.emplace(id, std::move(h));
  return reinterpret_cast<HANDLE>(id);
}

std::optional<Handle> FindHandle(HANDLE h) {
  Handles& s = H();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.table.end()) return std::nullopt;
  return it->second;
}

bool UpdateHandle(HANDLE h, const std::function<void(Handle&)>& edit) {
  Handles& s = H();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.table.end()) return false;
  edit(it->second);
  return true;
}

bool CloseHandleOf(HANDLE h, HandleType type) {
  Handles& s = H();
  std::lock_guard lock(s.mu);
  auto id = reinterpret_cast<uintptr_t>(h);
  auto it = s.table.find(id);
  if (it == s.table.end() || it->second.type != type) return false;
  s.table.erase(it);
  // Closing a device closes everything opened under it.
  if (type == HandleType::Dev) {
    for (auto i = s.table.begin(); i != s.table.end();) {
      i = i->second.root == id ? s.table.erase(i) : std::next(i);
    }
  }
  return true;
}

std::shared_ptr<DeviceRt> Device(const std::string& name) {
  Handles& s = H();
  std::lock_guard lock(s.mu);
  auto& slot = s.devices[name];
  if (!slot) {
    slot = std::make_shared<DeviceRt>();
    slot->name = name;
  }
  return slot;
}

void NoteRemoved(const std::string& name) {
  auto dev = Device(name);
  std::lock_guard lock(dev->mu);
  NoteRemovedLocked(*dev);
}

ULONG Access::Save() {
  // Only keys of what is written now are asked for again.
  dev->keys.clear();
  if (!SaveDevice(StoreRoot(), dev->name, dev->data, &dev->sig)) {
    // What is on disk is the truth now; reload it on the next call.
    dev->loaded = false;
    return SAR_WRITEFILEERR;
  }
  return SAR_OK;
}

PKey Access::PrivateKey(const KeyEntry& k) {
  auto it = dev->keys.find(k.pem);
  if (it == dev->keys.end()) {
    PKey parsed = PrivateKeyFromPem(k.pem);
    if (!parsed) return nullptr;
    it = dev->keys.emplace(k.pem, std::move(parsed)).first;
  }
  // A reference of the caller's own, which outlives the next emptying of the cache.
  EVP_PKEY_up_ref(it->second.get());
  return PKey(it->second.get());
}

namespace {

ULONG LockFresh(Access& out, const std::string& name) {
  out.dev = Device(name);
  out.lock = std::unique_lock(out.dev->mu);
  DeviceRt& d = *out.dev;
  auto sig = StatDevice(StoreRoot(), name);
  if (!sig) {
    if (d.loaded || !d.logins.empty()) NoteRemovedLocked(d);
    return SAR_DEVICE_REMOVED;
  }
  if (!d.loaded || !(d.sig == *sig)) {
    auto data = LoadDevice(StoreRoot(), name, &d.sig);
    if (!data) {
      d.loaded = false;
      // The folder may have gone between the stat and the read: that is a removal.
      if (!StatDevice(StoreRoot(), name)) {
        NoteRemovedLocked(d);
        return SAR_DEVICE_REMOVED;
      }
      return SAR_FILEERR;
    }
    d.data = std::move(*data);
    d.keys.clear();
    d.loaded = true;
  }
  return SAR_OK;
}

}  // namespace

ULONG OpenByName(const std::string& name, Access& out) {
  if (!ValidDeviceName(name)) return SAR_INVALIDPARAMERR;
  return LockFresh(out, name);
}

ULONG Open(HANDLE h, HandleType type, Access& out) {
  auto found = FindHandle(h);
  if (!found || found->type != type) return SAR_INVALIDHANDLEERR;
  return OpenRecord(*found, type, out);
}

ULONG OpenRecord(const Handle& rec, HandleType as, Access& out) {
  if (rec.root != 0 && !FindHandle(reinterpret_cast<HANDLE>(rec.root))) {
    return SAR_INVALIDHANDLEERR;
  }
  out.handle = rec;
  if (ULONG rv = LockFresh(out, rec.dev)) return rv;
  if (out.dev->epoch != rec.epoch) return SAR_DEVICE_REMOVED;
  if (as == HandleType::Dev) return SAR_OK;
  out.app = out.data().FindApp(rec.app);
  if (out.app == nullptr) return SAR_APPLICATION_NOT_EXISTS;
  out.login = &out.dev->logins[rec.app];
  if (as == HandleType::App) return SAR_OK;
  out.container = out.app->FindContainer(rec.container);
  return out.container != nullptr ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG WaitForEvent(size_t capacity, std::string& name, ULONG& event) {
  StartEvents();
  Events& e = E();
  std::unique_lock lock(e.mu);
  if (e.cancelPending) {
    e.cancelPending = false;
    return SAR_NOT_EVENTERR;
  }
  const uint64_t gen = e.cancelGen;
  e.waiters++;
  ULONG rv = SAR_NOT_EVENTERR;
  while (true) {
    ScanLocked(e);
    if (!e.queue.empty()) {
      name = e.queue.front().first;
      event = e.queue.front().second;
      // An event whose name does not fit stays queued for a call with a larger buffer.
      if (name.size() + 1 > capacity) {
        rv = SAR_BUFFER_TOO_SMALL;
        break;
      }
      e.queue.pop_front();
      rv = SAR_OK;
      break;
    }
    if (e.cancelGen != gen) break;
    // Folders change behind our back (another process plugs a key): poll as well.
    e.cv.wait_for(lock, std::chrono::milliseconds(100));
    if (e.cancelGen != gen) break;
  }
  e.waiters--;
  return rv;
}

void CancelWait() {
  Events& e = E();
  {
    std::lock_guard lock(e.mu);
    // A cancel that finds no wait is kept for the next one, so that a stop racing with
    // the start of a wait cannot leave that wait blocked.
    if (e.waiters > 0) {
      e.cancelGen++;
    } else {
      e.cancelPending = true;
    }
  }
  e.cv.notify_all();
}

void WakeWaiters() { E().cv.notify_all(); }

ULONG Enter(const char* function, const std::string& args) {
  Controls& c = C();
  Fault fault;
  {
    std::lock_guard lock(c.mu);
    c.journal.push_back(args.empty() ? std::string(function) : std::string(function) + " " + args);
    if (c.journal.size() > kJournalMax) c.journal.pop_front();
    auto it = c.faults.find(function);
    if (it == c.faults.end()) return SAR_OK;
    fault = it->second;
    if (it->second.failLeft > 0 && it->second.failLeft != 0xFFFFFFFFu) it->second.failLeft--;
  }
  if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
  return fault.failLeft > 0 ? fault.code : SAR_OK;
}

std::optional<Canned> CannedFor(const char* function) {
  Controls& c = C();
  std::lock_guard lock(c.mu);
  auto it = c.canned.find(function);
  if (it == c.canned.end()) return std::nullopt;
  return it->second;
}

void SetFault(const std::string& function, ULONG failCount, ULONG code, ULONG delayMs) {
  Controls& c = C();
  std::lock_guard lock(c.mu);
  if (failCount == 0 && delayMs == 0) {
    c.faults.erase(function);
  } else {
    c.faults[function] = Fault{failCount, code, delayMs};
  }
}

void SetCanned(const std::string& function, Canned canned) {
  Controls& c = C();
  std::lock_guard lock(c.mu);
  c.canned[function] = std::move(canned);
}

void ClearCanned(const std::string& function) {
  Controls& c = C();
  std::lock_guard lock(c.mu);
  c.canned.erase(function);
}

void ClearFaults() {
  Controls& c = C();
  std::lock_guard lock(c.mu);
  c.faults.clear();
  c.canned.clear();
}

std::string JournalText() {
  Controls& c = C();
  std::lock_guard lock(c.mu);
  std::string out;
  for (const auto& line : c.journal) out += line + "\n";
  return out;
}

void ClearJournal() {
  Controls& c = C();
  std::lock_guard lock(c.mu);
  c.journal.clear();
}

void ResetAll() {
  std::vector<std::shared_ptr<DeviceRt>> devices;
  {
    Handles& s = H();
    std::lock_guard lock(s.mu);
    s.table.clear();
    for (auto& [name, dev] : s.devices) devices.push_back(dev);
  }
  for (auto& dev : devices) {
    std::lock_guard lock(dev->mu);
    NoteRemovedLocked(*dev);
  }
  {
    Events& e = E();
    std::lock_guard lock(e.mu);
    e.queue.clear();
    e.known = ListPresent(StoreRoot());
    e.cancelPending = false;
    e.cancelGen++;
    e.started = true;
  }
  WakeWaiters();
  ClearFaults();
  ClearJournal();
}

ULONG Guard(const std::function<ULONG()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return SAR_MEMORYERR;
  } catch (...) {
    return SAR_UNKNOWNERR;
  }
}

ULONG PutBytes(const Bytes& data, BYTE* out, ULONG* outLen) {
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  const auto size = static_cast<ULONG>(data.size());
  if (out == nullptr) {
    *outLen = size;
    return SAR_OK;
  }
  if (*outLen < size) {
    *outLen = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (size > 0) std::memcpy(out, data.data(), size);
  *outLen = size;
  return SAR_OK;
}

ULONG PutNameList(const std::vector<std::string>& names, LPSTR out, ULONG* outLen) {
  Bytes list;
  for (const auto& n : names) {
    list.insert(list.end(), n.begin(), n.end());
    list.push_back(0);
  }
  if (!list.empty()) list.push_back(0);
  return PutBytes(list, reinterpret_cast<BYTE*>(out), outLen);
}

ULONG PutCanned(const Canned& c, BYTE* out, ULONG* outLen) {
  if ((c.flags & 0x1u) == 0) return PutBytes(c.data, out, outLen);
  if (outLen == nullptr) return SAR_INVALIDPARAMERR;
  if (out != nullptr) std::memcpy(out, c.data.data(), std::min<size_t>(*outLen, c.data.size()));
  *outLen = static_cast<ULONG>(c.data.size());
  return SAR_OK;
}

void PutCannedRecord(const Canned& c, void* record, size_t size) {
  std::memset(record, 0, size);
  std::memcpy(record, c.data.data(), std::min(size, c.data.size()));
}

}  // namespace softskf
