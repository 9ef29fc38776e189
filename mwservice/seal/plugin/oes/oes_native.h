#pragma once
// The native table of loaded OES plug-ins: 256 slots of the library and its 43 exports
// (both versions, whatever the manifest says), resolved by name once at load.
//
// A calling function takes the slot id first and the export's arguments after it, passed on
// unchanged. It answers -1 for an id outside 1 to 256 or a free slot, and 17 without calling
// when the export is missing (-1 for the two message functions). Loads are serialised; calls
// take no lock.

#include <cstdint>

#include "mwservice/seal/plugin/abi/plugin_abi.h"

namespace mw::seal::plugin::oes::native {

inline constexpr int kSlotCount = 256;
inline constexpr int kWordCount = 45;  // slot id, module handle, the 43 exports
inline constexpr int32_t kNotSupported = 17;

// Opens the library by its full path into the lowest free slot: 0 and *id (1 to 256), or -1.
int32_t loadOES(const char* path, int32_t* id);
// Frees the slot's library and clears the slot (the set of plug-ins that loaded it, as it goes).
int32_t unloadOES(int32_t id);
// The export name at a word (2 to 44).
const char* ExportName(int word);
// Whether the slot's library has the export at a word (tests).
bool HasExport(int32_t id, int word);

namespace detail {
// The export at a word, or null; *rc is set when there is nothing to call.
void* Resolve(int32_t id, int word, int32_t missing, int32_t* rc);
}  // namespace detail

// One calling function per export: Call<word>(id, args...) with the export's own arguments.
template <int Word>
struct ExportType;
#define MW_OES_EXPORT_TYPE(word, name, words) \
  template <>                                 \
  struct ExportType<word> {                   \
    using type = name##_fn;                   \
  };
MW_OES_EXPORTS(MW_OES_EXPORT_TYPE)
#undef MW_OES_EXPORT_TYPE

inline constexpr int kOESV4_GetErrMessage = 23;
inline constexpr int kOES_GetErrMessage = 44;

template <int Word, class... A>
int32_t Call(int32_t id, A... args) {
  constexpr int32_t missing =
      (Word == kOESV4_GetErrMessage || Word == kOES_GetErrMessage) ? -1 : kNotSupported;
  int32_t rc = 0;
  void* f = detail::Resolve(id, Word, missing, &rc);
  if (f == nullptr) return rc;
  return reinterpret_cast<typename ExportType<Word>::type*>(f)(args...);
}

// The words of the exports the service calls.
enum Word : int {
  kOESV4_GetProviderInfo = 2,
  kOESV4_OpenSession = 4,
  kOESV4_CloseSession = 5,
  kOESV4_GetSealList = 6,
  kOESV4_GetSealImageById = 8,
  kOESV4_GetSealInfoById = 9,
  kOESV4_GetSignImage = 11,
  kOESV4_GetSignInfo = 13,
  kOESV4_Sign = 20,
  kOESV4_Verify = 22,
  kOES_GetProviderInfo = 33,
  kOES_GetSealList = 34,
  kOES_GetSeal = 35,
  kOES_GetSealImage = 36,
  kOES_GetSealInfo = 37,
  kOES_GetSignDateTime = 38,
  kOES_GetSignMethod = 39,
  kOES_Sign = 42,
  kOES_Verify = 43,
};

}  // namespace mw::seal::plugin::oes::native
