#pragma once
// The terminal vendor's HID library (libWYQDll.so), loaded by full path: four exports that
// move one 1024-byte report each. An export the library lacks answers -1. A loaded library
// stays loaded.

#include <atomic>
#include <cstdint>

namespace mw::pmr3::connect::channal::hid::vx {

inline constexpr size_t kReportSize = 1024;

class HidVxLibrary {
 public:
  // 0 when the library at path (UTF-8) was loaded, -1 when not.
  int Load(const char* path);
  int Open();
  int Read(uint8_t* buf);   // kReportSize bytes
  int Write(uint8_t* buf);  // kReportSize bytes
  int Close();

 private:
  using NoArg = int (*)();
  using WithBuf = int (*)(unsigned char*);
  std::atomic<NoArg> open_{nullptr};
  std::atomic<WithBuf> read_{nullptr};
  std::atomic<WithBuf> write_{nullptr};
  std::atomic<NoArg> close_{nullptr};
};

// The process's library, and the calls on it.
HidVxLibrary& ProcessHidVx();
int loadHidVX(const char* path);
int hidVXOpen();
int hidVXRead(uint8_t* buf);
int hidVXWrite(uint8_t* buf);
int hidVXClose();

}  // namespace mw::pmr3::connect::channal::hid::vx
