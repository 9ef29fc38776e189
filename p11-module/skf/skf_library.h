#pragma once
// One vendor SKF library, opened by its full path with local symbols, and its exports resolved
// by name. A call whose export the library lacks answers SAR_NOTSUPPORTYETERR.

#include <string>

#include "mwservice/middleware/skf/skf_api.h"

namespace p11::skf {

// The bound SKF names, in table order.
inline constexpr int kBoundCount = 84;
extern const char* const kBoundNames[kBoundCount];

enum Fn : int {
  kWaitForDevEvent = 0,
  kCancelWaitForDevEvent = 1,
  kEnumDev = 2,
  kConnectDev = 3,
  kDisConnectDev = 4,
  kCloseApplication = 21,
  kCloseContainer = 31,
  kRSASignData = 38,
  kExportPublicKey = 56,
  kEncryptInit = 59,
  kEncrypt = 60,
  kEncryptUpdate = 61,
  kEncryptFinal = 62,
  kDecryptInit = 63,
  kDecrypt = 64,
  kDigestUpdate = 69,
  kDigestFinal = 70,
  kCloseHandle = 75,
};

class SkfLibrary {
 public:
  // Opens the file; loaded() tells whether it worked.
  explicit SkfLibrary(const std::string& path);
  ~SkfLibrary();
  SkfLibrary(const SkfLibrary&) = delete;
  SkfLibrary& operator=(const SkfLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  bool Has(Fn fn) const { return fns_[fn] != nullptr; }
  // Keeps the library mapped for good: a thread may still run its code.
  void Keep() { handle_ = nullptr; }

  // The export at fn, typed as the SKF function F, called with args.
  template <auto F, class... A>
  ULONG Call(Fn fn, A... args) const {
    void* p = fns_[fn];
    if (!p) return SAR_NOTSUPPORTYETERR;
    return reinterpret_cast<decltype(F)>(p)(args...);
  }

  std::string path;
  std::string name;  // display name
  std::string csp;
  uint32_t authAlg = 0;

 private:
  void* handle_ = nullptr;
  void* fns_[kBoundCount] = {};
};

}  // namespace p11::skf
