#include "platform/automation/class_registry.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/automation/apartment.h"
#include "platform/automation/server.h"
#include "platform/registry.h"

namespace platform::automation {
namespace {

// The default value of a key, HKEY_CURRENT_USER first.
tl::expected<std::string, HRESULT> DefaultValue(const std::string& path) {
  for (auto hive : {registry::Hive::CurrentUser, registry::Hive::LocalMachine}) {
    auto key = registry::Key::Open(hive, path);
    if (!key) continue;
    auto v = key->GetString("");
    if (v && !v->empty()) return *v;
  }
  return tl::unexpected(REGDB_E_CLASSNOTREG);
}

// Freed by the library's last finaliser (see apartment.cpp): a thread may still be creating
// while the static destructors run at the process's end.
std::mutex g_libsMu;
std::map<std::string, CreateObjectEntry>* g_entries = nullptr;

__attribute__((destructor(101))) void FreeEntries() {
  std::lock_guard lock(g_libsMu);
  delete g_entries;
  g_entries = nullptr;
}

// The entry of a library, loaded once; null when it cannot be loaded or has none.
CreateObjectEntry EntryOf(const std::string& path) {
  std::lock_guard lock(g_libsMu);
  if (!g_entries) g_entries = new std::map<std::string, CreateObjectEntry>;
  if (auto it = g_entries->find(path); it != g_entries->end()) return it->second;
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  auto entry = reinterpret_cast<CreateObjectEntry>(::dlsym(lib, kCreateObjectEntry));
  if (!entry) {
    ::dlclose(lib);
    return nullptr;
  }
  g_entries->emplace(path, entry);
  return entry;
}

}  // namespace

tl::expected<std::string, HRESULT> ClsidFromProgId(std::string_view progId) {
  if (progId.empty()) return tl::unexpected(REGDB_E_CLASSNOTREG);
  return DefaultValue("SOFTWARE\\Classes\\" + std::string(progId) + "\\CLSID");
}

tl::expected<std::string, HRESULT> LibraryOfClass(std::string_view clsid) {
  if (clsid.empty()) return tl::unexpected(REGDB_E_CLASSNOTREG);
  return DefaultValue("SOFTWARE\\Classes\\CLSID\\" + std::string(clsid) + "\\InprocServer32");
}

HRESULT CreateInstance(std::string_view clsid, ObjectPtr* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (!IsInitialized()) return CO_E_NOTINITIALIZED;
  auto path = LibraryOfClass(clsid);
  if (!path) return path.error();
  CreateObjectEntry entry = EntryOf(*path);
  if (!entry) return CO_E_DLLNOTFOUND;
  AutomationObject* obj = nullptr;
  HRESULT hr = entry(std::string(clsid).c_str(), &ThisHost(), &obj);
  if (hr < 0) {
    if (obj) obj->Release();
    return hr;
  }
  if (!obj) return E_POINTER;
  *out = ObjectPtr::Adopt(obj);
  return S_OK;
}

HRESULT CreateInstanceByProgId(std::string_view progId, ObjectPtr* out) {
  if (!out) return E_POINTER;
  out->reset();
  auto clsid = ClsidFromProgId(progId);
  if (!clsid) return clsid.error();
  return CreateInstance(*clsid, out);
}

}  // namespace platform::automation
