#include "p11-module/skf/back_end.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cxxabi.h>
#include <cstring>

#include "platform/registry.h"

extern "C" void* __dso_handle __attribute__((visibility("hidden")));

namespace p11::skf {

std::chrono::milliseconds BackEnd::StopLimit{5000};

namespace {

namespace reg = platform::registry;

constexpr const char* kListKey = "SOFTWARE\\Zavro\\SkfLib";
constexpr size_t kMaxName = 260;     // a vendor key's name, a library path
constexpr size_t kMaxKeyPath = 520;  // a library key's whole path
constexpr ULONG kEnumBuffer = 1024;
constexpr ULONG kEventNameBuffer = 260;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[1200];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

struct Container {
  std::string name;
  HCONTAINER handle = nullptr;
};

struct Application {
  std::string name;
  HAPPLICATION handle = nullptr;
  std::vector<std::unique_ptr<Container>> containers;
};

struct Device;

struct KeyRecord {
  HANDLE handle = nullptr;
  Device* device = nullptr;
};

struct LibraryRecord;

struct Device {
  std::string moduleName;
  std::string skfName;
  LibraryRecord* library = nullptr;
  DEVHANDLE handle = nullptr;
  std::vector<std::unique_ptr<Application>> applications;
  std::vector<std::unique_ptr<KeyRecord>> keys;
};

struct LibraryRecord {
  explicit LibraryRecord(const std::string& path) : lib(path) {}
  SkfLibrary lib;
  std::thread thread;
  bool running = false;  // under the state's lock
};

// The back ends whose libraries are loaded. A process that exits without C_Finalize destroys
// the libraries' statics (newest first) before this library's own destructor runs; a wait
// still inside one of them would then use what is gone. The handler, registered once the
// libraries have loaded and listed their devices, runs before their statics go.
std::mutex g_runningMu;
std::vector<std::weak_ptr<BackEnd::State>> g_running;
void StopRunningAtExit();

}  // namespace

struct BackEnd::State {
  std::mutex stopMu;  // one stop at a time: C_Finalize, the unload, the process's exit
  mutable std::mutex mu;
  mutable std::condition_variable changed;  // the event record, a thread's end
  LogFn log;
  std::vector<std::shared_ptr<LibraryRecord>> libraries;
  std::vector<std::unique_ptr<Device>> devices;
  DeviceEvent event;

  void Log(const std::string& line) const {
    if (log) log(line);
  }

  // Ends the threads, releases the devices and closes the libraries.
  void Stop();

  // "zavro usbkey N" with the smallest N that no device carries.
  std::string NextName() const {
    for (int n = 0;; ++n) {
      std::string name = Format("zavro usbkey %d", n);
      bool taken = false;
      for (auto& d : devices) taken = taken || d->moduleName == name;
      if (!taken) return name;
    }
  }

  void SetEvent(uint32_t type, const std::string& name) {
    event.type = type;
    event.name = name.substr(0, 63);
    ++event.sequence;
    changed.notify_all();
  }

  static void Release(Device& d) {
    const SkfLibrary& lib = d.library->lib;
    for (auto& app : d.applications) {
      for (auto& c : app->containers) lib.Call<&SKF_CloseContainer>(kCloseContainer, c->handle);
      lib.Call<&SKF_CloseApplication>(kCloseApplication, app->handle);
    }
    d.applications.clear();
    d.keys.clear();
    if (d.handle) lib.Call<&SKF_DisConnectDev>(kDisConnectDev, d.handle);
    d.handle = nullptr;
  }

  // A connected device joins the list; one that does not connect is dropped.
  Device* Connect(LibraryRecord* rec, const std::string& skfName) {
    DEVHANDLE h = nullptr;
    std::string name = skfName;
    if (rec->lib.Call<&SKF_ConnectDev>(kConnectDev, name.data(), &h) != SAR_OK || !h)
      return nullptr;
    auto d = std::make_unique<Device>();
    d->moduleName = NextName();
    d->skfName = skfName;
    d->library = rec;
    d->handle = h;
    devices.push_back(std::move(d));
    return devices.back().get();
  }

  void EnumerateDevices(LibraryRecord* rec) {
    const SkfLibrary& lib = rec->lib;
    Log(Format("Driver ------ Begin EnumDev(%s)", lib.name.c_str()));
    std::vector<char> list(kEnumBuffer + 2, '\0');
    ULONG size = kEnumBuffer;
    lib.Call<&SKF_EnumDev>(kEnumDev, TRUE, list.data(), &size);
    const size_t end = std::min<size_t>(size, kEnumBuffer);
    Log(Format("Driver ------ End EnumDev(%s,%d)", list.data(), static_cast<int>(size)));
    for (size_t at = 0; at < end && list[at] != '\0';) {
      const size_t n = ::strnlen(list.data() + at, end - at);
      Connect(rec, std::string(list.data() + at, n));
      at += n + 1;
    }
  }

  // Loads one library key's library; false when it is not there to load.
  void LoadLibraryKey(const reg::Key& key, const std::string& keyPath,
                      const std::shared_ptr<State>& self) {
    if (keyPath.size() > kMaxKeyPath) return;
    auto path = key.GetString("path");
    if (!path || path->empty() || path->size() >= kMaxName) return;
    auto rec = std::make_shared<LibraryRecord>(*path);
    // Only a full path is loaded: a bare name would be looked for along the search path.
    if (path->front() != '/' || !rec->lib.loaded()) {
      Log(Format("Driver ---- Load Library '%s' Failed.", path->c_str()));
      return;
    }
    Log(Format("Driver ---- Load Library '%s' Success.", path->c_str()));
    rec->lib.name = key.GetString("name").value_or("");
    rec->lib.csp = key.GetString("csp").value_or("");
    (void)key.GetDword("AuthAlg");  // looked up, the record keeps 0
    libraries.push_back(rec);
    EnumerateDevices(rec.get());
    StartThread(rec, self);
  }

  void LoadListedLibraries(reg::Hive hive, const std::shared_ptr<State>& self) {
    auto list = reg::Key::Open(hive, kListKey);
    if (!list) return;
    auto vendors = list->SubKeyNames();
    if (!vendors) return;
    for (const std::string& vendor : *vendors) {
      if (vendor.empty() || vendor.size() >= kMaxName) return;
      const std::string vendorPath = std::string(kListKey) + "\\" + vendor;
      auto vendorKey = reg::Key::Open(hive, vendorPath);
      if (!vendorKey) continue;
      auto names = vendorKey->SubKeyNames();
      if (!names) continue;
      for (const std::string& name : *names) {
        const std::string keyPath = vendorPath + "\\" + name;
        auto key = reg::Key::Open(hive, keyPath);
        if (key) LoadLibraryKey(*key, keyPath, self);
      }
    }
  }

  // Without the wait export there is nothing to wait for, and no thread.
  void StartThread(const std::shared_ptr<LibraryRecord>& rec, const std::shared_ptr<State>& self) {
    if (!rec->lib.Has(kWaitForDevEvent)) return;
    rec->running = true;
    rec->thread = std::thread([self, rec] { self->WaitLoop(rec.get()); });
  }

  void WaitLoop(LibraryRecord* rec) {
    const SkfLibrary& lib = rec->lib;
    bool logNext = false;
    for (;;) {
      char name[kEventNameBuffer + 1] = {};
      ULONG len = kEventNameBuffer;
      ULONG type = 0;
      const ULONG rc = lib.Call<&SKF_WaitForDevEvent>(kWaitForDevEvent, name, &len, &type);
      if (logNext) {
        Log(Format("Driver - End WaitForDevEvent(%s,%d) %d", name, static_cast<int>(type),
                   static_cast<int>(rc)));
        logNext = false;
      }
      if (rc != SAR_OK) break;
      const std::string skfName(name, ::strnlen(name, std::min<size_t>(len, kEventNameBuffer)));
      std::lock_guard lk(mu);
      if (type == 1) {
        if (Device* d = Connect(rec, skfName)) {
          SetEvent(1, d->moduleName);
        } else {
          logNext = true;
        }
      } else if (type == 2) {
        for (size_t i = 0; i < devices.size();) {
          Device& d = *devices[i];
          if (d.library != rec || d.skfName != skfName) {
            ++i;
            continue;
          }
          const std::string moduleName = d.moduleName;
          Release(d);
          devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
          SetEvent(2, moduleName);
        }
      }
    }
    std::lock_guard lk(mu);
    rec->running = false;
    changed.notify_all();
  }

  // The container or key a reference names, with the lock held.
  Container* FindContainer(uintptr_t ref, const SkfLibrary** lib) {
    for (auto& d : devices)
      for (auto& app : d->applications)
        for (auto& c : app->containers)
          if (reinterpret_cast<uintptr_t>(c.get()) == ref) {
            *lib = &d->library->lib;
            return c.get();
          }
    return nullptr;
  }
  KeyRecord* FindKey(uintptr_t ref, const SkfLibrary** lib, size_t* at = nullptr) {
    for (auto& d : devices)
      for (size_t i = 0; i < d->keys.size(); ++i)
        if (reinterpret_cast<uintptr_t>(d->keys[i].get()) == ref) {
          *lib = &d->library->lib;
          if (at) *at = i;
          return d->keys[i].get();
        }
    return nullptr;
  }
};

BackEnd::BackEnd(LogFn log) : state_(std::make_shared<State>()) { state_->log = std::move(log); }

BackEnd::~BackEnd() {
  Stop();
  std::lock_guard lk(state_->mu);
  state_->log = nullptr;  // a stuck thread outlives the module's log
}

void BackEnd::Start() {
  std::call_once(started_, [this] {
    std::lock_guard lk(state_->mu);
    state_->LoadListedLibraries(reg::Hive::CurrentUser, state_);
    state_->LoadListedLibraries(reg::Hive::LocalMachine, state_);
    state_->SetEvent(0, "");
    if (state_->libraries.empty()) return;
    std::lock_guard running(g_runningMu);
    g_running.push_back(state_);
    // Bound to this library, so that it runs at its unload if that comes first: atexit itself
    // would not be where a sanitizer's interceptor stands in for it.
    abi::__cxa_atexit([](void*) { StopRunningAtExit(); }, nullptr, &__dso_handle);
  });
}

void BackEnd::State::Stop() {
  std::lock_guard stopping(stopMu);
  std::vector<std::shared_ptr<LibraryRecord>> libs;
  {
    std::lock_guard lk(mu);
    libs = std::move(libraries);
    libraries.clear();
  }
  for (auto& rec : libs)
    if (rec->thread.joinable()) rec->lib.Call<&SKF_CancelWaitForDevEvent>(kCancelWaitForDevEvent);
  std::unique_lock lk(mu);
  for (auto& rec : libs) {
    if (!rec->thread.joinable()) continue;
    if (changed.wait_for(lk, StopLimit, [&] { return !rec->running; })) {
      lk.unlock();
      rec->thread.join();
      lk.lock();
    } else {
      // Its code is still running: the library stays mapped, the thread keeps its record.
      Log(Format("Driver - WaitForDevEvent of '%s' did not return; the library stays.",
                 rec->lib.path.c_str()));
      rec->lib.Keep();
      rec->thread.detach();
    }
  }
  for (auto& d : devices) Release(*d);
  devices.clear();
  lk.unlock();
  libs.clear();  // closes the libraries whose threads ended
}

void BackEnd::Stop() { state_->Stop(); }

namespace {

void StopRunningAtExit() {
  std::vector<std::shared_ptr<BackEnd::State>> live;
  {
    std::lock_guard lk(g_runningMu);
    for (auto& w : g_running)
      if (auto s = w.lock()) live.push_back(std::move(s));
    g_running.clear();
  }
  for (auto& s : live) s->Stop();
}

}  // namespace

std::vector<std::string> BackEnd::DeviceNames() const {
  std::lock_guard lk(state_->mu);
  std::vector<std::string> out;
  for (auto& d : state_->devices) out.push_back(d->moduleName);
  return out;
}

size_t BackEnd::LibraryCount() const {
  std::lock_guard lk(state_->mu);
  return state_->libraries.size();
}

DeviceEvent BackEnd::WaitEvent(uint64_t after, std::chrono::milliseconds limit) const {
  std::unique_lock lk(state_->mu);
  state_->changed.wait_for(lk, limit, [&] { return state_->event.sequence > after; });
  return state_->event;
}

ULONG BackEnd::RsaSign(uintptr_t container, const BYTE* data, ULONG len, BYTE* sig, ULONG* sigLen) {
  Start();
  std::lock_guard lk(state_->mu);
  state_->Log(
      Format("Driver - Begin SKF_RSASignData(0x%lx)", static_cast<unsigned long>(container)));
  const SkfLibrary* lib = nullptr;
  ULONG rc = SAR_INVALIDPARAMERR;
  if (Container* c = state_->FindContainer(container, &lib))
    rc = lib->Call<&SKF_RSASignData>(kRSASignData, c->handle, const_cast<BYTE*>(data), len, sig,
                                     sigLen);
  state_->Log(Format("Driver - End SKF_RSASignData() %d", static_cast<int>(rc)));
  return rc;
}

ULONG BackEnd::EncryptInit(uintptr_t key, const BLOCKCIPHERPARAM& param) {
  Start();
  std::lock_guard lk(state_->mu);
  const unsigned long ref = static_cast<unsigned long>(key);
  state_->Log(Format("Driver - Begin SKF_EncryptInit(0x%lx)", ref));
  const SkfLibrary* lib = nullptr;
  ULONG rc = SAR_INVALIDPARAMERR;
  if (KeyRecord* k = state_->FindKey(key, &lib))
    rc = lib->Call<&SKF_EncryptInit>(kEncryptInit, k->handle, param);
  state_->Log(Format("Driver - End SKF_EncryptInit(0x%lx) %d", ref, static_cast<int>(rc)));
  return rc;
}

template <class F>
ULONG BackEnd::OnKey(uintptr_t ref, F&& f) {
  Start();
  std::lock_guard lk(state_->mu);
  const SkfLibrary* lib = nullptr;
  KeyRecord* k = state_->FindKey(ref, &lib);
  return k ? f(*lib, k->handle) : SAR_INVALIDPARAMERR;
}

ULONG BackEnd::Encrypt(uintptr_t key, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
  return OnKey(key, [&](const SkfLibrary& lib, HANDLE h) {
    return lib.Call<&SKF_Encrypt>(kEncrypt, h, const_cast<BYTE*>(in), inLen, out, outLen);
  });
}
ULONG BackEnd::EncryptUpdate(uintptr_t key, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
  return OnKey(key, [&](const SkfLibrary& lib, HANDLE h) {
    return lib.Call<&SKF_EncryptUpdate>(kEncryptUpdate, h, const_cast<BYTE*>(in), inLen, out,
                                        outLen);
  });
}
ULONG BackEnd::EncryptFinal(uintptr_t key, BYTE* out, ULONG* outLen) {
  return OnKey(key, [&](const SkfLibrary& lib, HANDLE h) {
    return lib.Call<&SKF_EncryptFinal>(kEncryptFinal, h, out, outLen);
  });
}
ULONG BackEnd::DecryptInit(uintptr_t key, const BLOCKCIPHERPARAM& param) {
  return OnKey(key, [&](const SkfLibrary& lib, HANDLE h) {
    return lib.Call<&SKF_DecryptInit>(kDecryptInit, h, param);
  });
}
ULONG BackEnd::Decrypt(uintptr_t key, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
  return OnKey(key, [&](const SkfLibrary& lib, HANDLE h) {
    return lib.Call<&SKF_Decrypt>(kDecrypt, h, const_cast<BYTE*>(in), inLen, out, outLen);
  });
}

ULONG BackEnd::CloseKey(uintptr_t key) {
  Start();
  std::lock_guard lk(state_->mu);
  const SkfLibrary* lib = nullptr;
  size_t at = 0;
  KeyRecord* k = state_->FindKey(key, &lib, &at);
  if (!k) return SAR_INVALIDPARAMERR;
  const ULONG rc = lib->Call<&SKF_CloseHandle>(kCloseHandle, k->handle);
  auto& keys = k->device->keys;
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
  return rc;
}

}  // namespace p11::skf
