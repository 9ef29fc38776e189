// Shared pieces of the exported SKF functions.
#pragma once

#include <cstring>

#include "softskf/runtime.h"

namespace softskf {

// Journal and faults; the argument text is built inside so that nothing can throw outward.
template <typename F>
ULONG EnterWith(const char* function, F&& args) {
  try {
    return Enter(function, args());
  } catch (...) {
    return SAR_MEMORYERR;
  }
}

inline std::optional<Canned> CannedSafe(const char* function) {
  try {
    return CannedFor(function);
  } catch (...) {
    return std::nullopt;
  }
}

// A text argument: present, not empty and at most `max` bytes.
inline ULONG CheckName(const char* s, size_t max) {
  if (s == nullptr || s[0] == '\0') return SAR_INVALIDPARAMERR;
  return std::strlen(s) > max ? SAR_NAMELENERR : SAR_OK;
}

// An access right against the logins of an application.
inline ULONG CheckRight(ULONG right, const LoginState& login) {
  if ((right & SECURE_ANYONE_ACCOUNT) == SECURE_ANYONE_ACCOUNT) return SAR_OK;
  if ((right & SECURE_USER_ACCOUNT) != 0 && login.user) return SAR_OK;
  if ((right & SECURE_ADM_ACCOUNT) != 0 && login.admin) return SAR_OK;
  return (right & (SECURE_USER_ACCOUNT | SECURE_ADM_ACCOUNT)) != 0 ? SAR_USER_NOT_LOGGED_IN
                                                                   : SAR_FAIL;
}

inline constexpr size_t kMaxAppName = 32;
inline constexpr size_t kMaxFileName = MAX_FILE_NAME_SIZE - 1;
inline constexpr size_t kMaxContainerName = MAX_FILE_CONTAINER_NAME_SIZE - 1;

}  // namespace softskf

// Journal line with "(key, value)(key, value)..." pairs, then the fault check.
#define SKF_ENTER(pairs)                                                                           \
  do {                                                                                             \
    ULONG skf_rv_ = ::softskf::EnterWith(__func__, [&] { return ::softskf::Args() pairs.str(); }); \
    if (skf_rv_ != SAR_OK) return skf_rv_;                                                         \
  } while (0)

// Canned output for a function that fills a byte buffer with its length word.
#define SKF_CANNED_BYTES(out, outLen)                                             \
  do {                                                                            \
    if (auto skf_c_ = ::softskf::CannedSafe(__func__))                            \
      return ::softskf::PutCanned(*skf_c_, reinterpret_cast<BYTE*>(out), outLen); \
  } while (0)

// Canned output for a function that fills one record.
#define SKF_CANNED_RECORD(record)                                       \
  do {                                                                  \
    if (auto skf_c_ = ::softskf::CannedSafe(__func__)) {                \
      if ((record) == nullptr) return SAR_INVALIDPARAMERR;              \
      ::softskf::PutCannedRecord(*skf_c_, (record), sizeof(*(record))); \
      return SAR_OK;                                                    \
    }                                                                   \
  } while (0)
