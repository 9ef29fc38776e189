#include "mwservice/seal/plugin/oes/oes_native.h"

#include <dlfcn.h>

#include <mutex>

namespace mw::seal::plugin::oes::native {
namespace {

constexpr const char* kNames[kWordCount] = {nullptr, nullptr,
#define MW_OES_NAME(word, name, words) #name,
                                            MW_OES_EXPORTS(MW_OES_NAME)
#undef MW_OES_NAME
};

struct Slot {
  int32_t id = 0;
  void* module = nullptr;
  void* exports[kWordCount] = {};  // by word; 0 and 1 unused
};

Slot g_slots[kSlotCount];
std::mutex g_loadMutex;

}  // namespace

const char* ExportName(int word) { return word >= 2 && word < kWordCount ? kNames[word] : nullptr; }

int32_t loadOES(const char* path, int32_t* id) {
  std::lock_guard lock(g_loadMutex);
  int free = 0;
  while (free < kSlotCount && g_slots[free].module != nullptr) ++free;
  if (free == kSlotCount) return -1;
  void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return -1;
  Slot& s = g_slots[free];
  s.id = free + 1;
  s.module = module;
  for (int w = 2; w < kWordCount; ++w) s.exports[w] = ::dlsym(module, kNames[w]);
  *id = s.id;
  return 0;
}

int32_t unloadOES(int32_t id) {
  std::lock_guard lock(g_loadMutex);
  if (id < 1 || id > kSlotCount || g_slots[id - 1].module == nullptr) return -1;
  ::dlclose(g_slots[id - 1].module);
  g_slots[id - 1] = Slot{};
  return 0;
}

bool HasExport(int32_t id, int word) {
  int32_t rc = 0;
  return detail::Resolve(id, word, 0, &rc) != nullptr;
}

namespace detail {
void* Resolve(int32_t id, int word, int32_t missing, int32_t* rc) {
  if (id < 1 || id > kSlotCount || g_slots[id - 1].module == nullptr) {
    *rc = -1;
    return nullptr;
  }
  void* f = g_slots[id - 1].exports[word];
  if (f == nullptr) *rc = missing;
  return f;
}
}  // namespace detail

}  // namespace mw::seal::plugin::oes::native
