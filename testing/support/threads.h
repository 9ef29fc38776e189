#pragma once
// The threads of the test process, from /proc/self/task.
#include <cstddef>
#include <filesystem>
#include <iterator>

namespace mw::testing {

inline size_t ProcessThreads() {
  namespace fs = std::filesystem;
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

}  // namespace mw::testing
