#pragma once
// The rise of the process's peak resident size over a stretch of a test, from VmHWM of
// /proc/self/status. The peak is reset to the present size first where the kernel allows it
// (clear_refs 5), so that what earlier tests of the program used does not hide a rise.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace mw::testing::support {

// The value of one "Name: N kB" line of /proc/self/status in bytes; -1 when it is missing.
inline int64_t ProcStatusBytes(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream value(line.substr(name.size() + 1));
    int64_t kb = -1;
    value >> kb;
    return kb < 0 ? -1 : kb * 1024;
  }
  return -1;
}

#if defined(__SANITIZE_THREAD__)
inline constexpr int64_t kShadowFactor = 2;
#else
inline constexpr int64_t kShadowFactor = 1;
#endif

class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    idle_ = ProcStatusBytes("VmHWM");
  }
  int64_t Idle() const { return idle_; }
  // Bytes the peak rose by since construction. Under ThreadSanitizer each byte the program
  // touches brings shadow memory that counts as resident too: the rise is halved there, so
  // that a test's bound holds for what the program itself holds.
  int64_t Rise() const { return (ProcStatusBytes("VmHWM") - idle_) / kShadowFactor; }

 private:
  int64_t idle_ = -1;
};

}  // namespace mw::testing::support
