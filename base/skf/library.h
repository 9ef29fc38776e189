#pragma once
// One vendor SKF library, opened by its full path with local symbols (vendors' identical SKF_*
// names stay apart), and every export known here resolved by name once, at opening.
//
// Exports are named by their position in one fixed table (2 to 95), the order every SKF
// caller of the system counts them in. A call whose export the library lacks answers
// SAR_NOTSUPPORTYETERR; the library keeps no state besides the table and takes no lock.

#include <type_traits>

#include "base/skf/skf_api.h"

namespace base::skf {

inline constexpr int kFirstExport = 2;
inline constexpr int kExportCount = 94;

// Positions of the exports callers name; SKF_RSADecrypt stands twice: the standard form at 46
// and a vendor form with a trailing flag at 93.
enum Export : int {
  kWaitForDevEvent = 2,
  kCancelWaitForDevEvent = 3,
  kEnumDev = 4,
  kConnectDev = 5,
  kDisConnectDev = 6,
  kCloseApplication = 23,
  kCloseContainer = 33,
  kGetContainerType = 36,
  kRSASignData = 41,
  kExportPublicKey = 59,
  kEncryptInit = 62,
  kEncrypt = 63,
  kEncryptUpdate = 64,
  kEncryptFinal = 65,
  kDecryptInit = 66,
  kDecrypt = 67,
  kDigestUpdate = 72,
  kDigestFinal = 73,
  kCloseHandle = 78,
  kRSAExportSessionKeyByHandle = 86,
  kVendorRSADecrypt = 93,
};

// The name of the export at a position, "" outside 2 to 95.
const char* ExportName(int position);

class Library {
 public:
  // Opens the file; loaded() tells whether it worked. A null or empty path opens nothing.
  explicit Library(const char* path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The export at a position, null when the library lacks it or the position is not one.
  void* Get(int position) const {
    if (position < kFirstExport || position >= kFirstExport + kExportCount) return nullptr;
    return exports_[position - kFirstExport];
  }
  bool Has(int position) const { return Get(position) != nullptr; }
  // Keeps the library mapped for good: a thread may still run its code.
  void Keep() { handle_ = nullptr; }

  // The export at a position, typed as the function type Fn.
  template <class Fn, class... A>
  ULONG CallAs(int position, A... args) const {
    void* f = Get(position);
    if (f == nullptr) return SAR_NOTSUPPORTYETERR;
    return reinterpret_cast<Fn*>(f)(args...);
  }
  // The export at a position, typed as the SKF prototype F.
  template <auto F, class... A>
  ULONG Call(int position, A... args) const {
    return CallAs<std::remove_pointer_t<decltype(F)>>(position, args...);
  }

 private:
  void* handle_ = nullptr;
  void* exports_[kExportCount] = {};
};

}  // namespace base::skf
