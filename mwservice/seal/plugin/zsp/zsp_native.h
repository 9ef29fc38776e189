#pragma once
// The native table of loaded zsp plug-ins: 256 slots, each one library and its five SEAL_
// exports resolved by name. Every call takes the slot id first and returns the plug-in's
// code, or -1 when no library or no export stands behind it (the plug-in is not called).
//
// Texts go to and come from the plug-ins as UTF-16; this layer converts them from and to
// UTF-8. Every copy into a caller's buffer is bounded by the size the caller gives.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mw::seal::plugin::zsp::native {

inline constexpr int kSlotCount = 256;
inline constexpr int kProviderTextSize = 256;  // bytes of each field, the zero included

struct PROVIDER_INFO {
  char name[kProviderTextSize];
  char company[kProviderTextSize];
  char version[kProviderTextSize];
};

// Loads a library from its bytes: they go into a sealed anonymous file, which is opened as
// the library, so what runs is exactly what the caller checked. 0 and the slot id (1 to 256),
// or -1 when the library cannot be loaded or every slot is taken.
int32_t loadZsp(std::span<const uint8_t> image, int32_t* id);

// Frees the slot's library and clears the slot (its plug-in, as it goes).
int32_t unloadZsp(int32_t id);

int32_t getProviderInfo(int32_t id, PROVIDER_INFO* info);
// out null: asks for the length only. Otherwise *len units are offered to the plug-in and
// its text goes to out as UTF-8 with a zero; -1 when that does not fit outSize.
int32_t getSealList(int32_t id, char* out, size_t outSize, int32_t* len);
int32_t getSeal(int32_t id, std::string_view sealSn, uint8_t* data, int32_t* len);
// *len units are offered; the message goes to out as UTF-8 with a zero (-1 when it does not
// fit outSize).
int32_t getErrMessage(int32_t id, int32_t code, char* out, size_t outSize, int32_t* len);
int32_t login(int32_t id, std::string_view user, std::string_view password);

// UTF-16 and UTF-8; unpaired surrogates and invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace mw::seal::plugin::zsp::native
