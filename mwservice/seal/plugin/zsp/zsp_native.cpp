#include "mwservice/seal/plugin/zsp/zsp_native.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "mwservice/common/utf8.h"
#include "mwservice/seal/plugin/abi/plugin_abi.h"

namespace mw::seal::plugin::zsp::native {
namespace {

enum Export { kGetProviderInfo, kGetSealList, kGetSeal, kLogin, kGetErrMessage, kExportCount };
constexpr const char* kExportNames[kExportCount] = {
    "SEAL_GetProviderInfo", "SEAL_GetSealList", "SEAL_GetSeal", "SEAL_Login", "SEAL_GetErrMessage"};

struct Slot {
  int32_t id = 0;
  void* module = nullptr;
  int fd = -1;  // the library's sealed file, open while it is loaded
  void* exports[kExportCount] = {};
};

Slot g_slots[kSlotCount];
std::mutex g_loadMutex;

// The export of a loaded slot, or null.
template <class F>
F* Find(int32_t id, Export e) {
  if (id < 1 || id > kSlotCount) return nullptr;
  const Slot& s = g_slots[id - 1];
  if (s.module == nullptr) return nullptr;
  return reinterpret_cast<F*>(s.exports[e]);
}

// The file stays open while the library is loaded: the loader knows a library by its path,
// and a closed descriptor's number, reused, would name the next library the same.
void* OpenImage(std::span<const uint8_t> image, int* fdOut) {
  int fd = ::memfd_create("zsp-plugin", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  size_t done = 0;
  while (done < image.size()) {
    ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n <= 0) {
      ::close(fd);
      return nullptr;
    }
    done += static_cast<size_t>(n);
  }
  void* module = nullptr;
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (module == nullptr) {
    ::close(fd);
  } else {
    *fdOut = fd;
  }
  return module;
}

// Copies text and a zero into out; false when they do not fit.
bool CopyOut(const std::string& text, char* out, size_t outSize) {
  if (out == nullptr || text.size() + 1 > outSize) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// The units up to the first zero among the first n.
std::u16string_view UpToZero(const std::vector<char16_t>& buf, size_t n) {
  std::u16string_view v(buf.data(), std::min(n, buf.size()));
  return v.substr(0, v.find(u'\0'));
}

// UTF-8 of at most max bytes, cut on a character boundary.
std::string CutUtf8(std::string s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [cp, n] = Utf8Decode(s);
    s.remove_prefix(n);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = kRuneError;
    }
    AppendUtf8(out, c);
  }
  return out;
}

int32_t loadZsp(std::span<const uint8_t> image, int32_t* id) {
  std::lock_guard lock(g_loadMutex);
  int free = 0;
  while (free < kSlotCount && g_slots[free].module != nullptr) ++free;
  if (free == kSlotCount) return -1;
  int fd = -1;
  void* module = OpenImage(image, &fd);
  if (module == nullptr) return -1;
  Slot& s = g_slots[free];
  s.fd = fd;
  s.id = free + 1;
  s.module = module;
  for (int e = 0; e < kExportCount; ++e) s.exports[e] = ::dlsym(module, kExportNames[e]);
  *id = s.id;
  return 0;
}

int32_t unloadZsp(int32_t id) {
  std::lock_guard lock(g_loadMutex);
  if (id < 1 || id > kSlotCount || g_slots[id - 1].module == nullptr) return -1;
  ::dlclose(g_slots[id - 1].module);
  ::close(g_slots[id - 1].fd);
  g_slots[id - 1] = Slot{};
  return 0;
}

int32_t getProviderInfo(int32_t id, PROVIDER_INFO* info) {
  auto* f = Find<SEAL_GetProviderInfo_fn>(id, kGetProviderInfo);
  if (f == nullptr || info == nullptr) return -1;
  // One unit more than offered, so a text that fills its buffer still ends.
  std::vector<char16_t> bufs[3];
  int32_t lens[3];
  for (int i = 0; i < 3; ++i) {
    bufs[i].assign(kProviderTextSize + 1, u'\0');
    lens[i] = kProviderTextSize;
  }
  int32_t rc = f(bufs[0].data(), &lens[0], bufs[1].data(), &lens[1], bufs[2].data(), &lens[2]);
  if (rc != 0) return rc;
  char* fields[3] = {info->name, info->company, info->version};
  for (int i = 0; i < 3; ++i) {
    std::string text =
        CutUtf8(Utf16ToUtf8(UpToZero(bufs[i], kProviderTextSize)), kProviderTextSize - 1);
    CopyOut(text, fields[i], kProviderTextSize);
  }
  return 0;
}

int32_t getSealList(int32_t id, char* out, size_t outSize, int32_t* len) {
  auto* f = Find<SEAL_GetSealList_fn>(id, kGetSealList);
  if (f == nullptr || len == nullptr) return -1;
  if (out == nullptr) return f(nullptr, len);
  if (*len < 0) return -1;
  size_t offered = static_cast<size_t>(*len);
  std::vector<char16_t> buf(offered + 1, u'\0');
  int32_t rc = f(buf.data(), len);
  if (!CopyOut(Utf16ToUtf8(UpToZero(buf, offered)), out, outSize)) return -1;
  return rc;
}

int32_t getSeal(int32_t id, std::string_view sealSn, uint8_t* data, int32_t* len) {
  auto* f = Find<SEAL_GetSeal_fn>(id, kGetSeal);
  if (f == nullptr) return -1;
  std::u16string sn = Utf8ToUtf16(sealSn);
  return f(sn.c_str(), data, len);
}

int32_t getErrMessage(int32_t id, int32_t code, char* out, size_t outSize, int32_t* len) {
  auto* f = Find<SEAL_GetErrMessage_fn>(id, kGetErrMessage);
  if (f == nullptr || len == nullptr || *len < 0) return -1;
  size_t offered = static_cast<size_t>(*len);
  std::vector<char16_t> buf(offered + 1, u'\0');
  int32_t rc = f(code, buf.data(), len);
  if (!CopyOut(Utf16ToUtf8(UpToZero(buf, offered)), out, outSize)) return -1;
  return rc;
}

int32_t login(int32_t id, std::string_view user, std::string_view password) {
  auto* f = Find<SEAL_Login_fn>(id, kLogin);
  if (f == nullptr) return -1;
  std::u16string u = Utf8ToUtf16(user), p = Utf8ToUtf16(password);
  return f(u.c_str(), p.c_str());
}

}  // namespace mw::seal::plugin::zsp::native
