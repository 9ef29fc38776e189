#pragma once
// Small helpers shared by the driver's source files.

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/middleware/skf/skf_records.h"

namespace mw::middleware::skf::detail {

// The module's load lock: held by New for the whole load and by Unload for the whole unload.
std::mutex& LoadLock();

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Pointers the library takes; it only reads inputs.
inline BYTE* In(ByteView v) { return const_cast<BYTE*>(v.data()); }
inline LPSTR In(const std::string& s) { return const_cast<LPSTR>(s.c_str()); }
inline void* H(uintptr_t h) { return reinterpret_cast<void*>(h); }
inline uintptr_t U(void* p) { return reinterpret_cast<uintptr_t>(p); }

// "[65 0 66]": a raw name buffer in the debug lines.
std::string RawBytes(const Bytes& b);
// "[A B]": a list of names.
std::string NameList(const std::vector<std::string>& names);
// The pieces between zero bytes; empty pieces are dropped, a last unterminated name kept.
std::vector<std::string> SplitNames(const Bytes& buf);

}  // namespace mw::middleware::skf::detail
